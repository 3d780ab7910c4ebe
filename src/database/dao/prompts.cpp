#include "database/dao/prompts.h"

#include "database/database.h"

namespace vellmar::database {

using model::AppType;

OrderedMap<model::Prompt> PromptTable::get_prompts(AppType app) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(
      "SELECT id, name, content, description, enabled, created_at, updated_at FROM prompts\n"
      "WHERE app_type = ?1 ORDER BY created_at ASC, id ASC");
  st->bind(1, model::as_str(app));
  OrderedMap<model::Prompt> prompts;
  while (st->step()) {
    model::Prompt p = decode_strictly(*st, [](const Statement& row) {
      model::Prompt p;
      p.id_ = read_text_column(row, 0);
      p.name_ = read_text_column(row, 1);
      p.content_ = read_text_column(row, 2);
      p.description_ = read_opt_text_column(row, 3);
      p.enabled_ = row.get_bool(4);
      p.created_at_ = row.get_opt_int64(5);
      p.updated_at_ = row.get_opt_int64(6);
      return p;
    });
    std::string id = p.id_;
    prompts.insert_or_assign(std::move(id), std::move(p));
  }
  return prompts;
}

void PromptTable::save_prompt(AppType app, const model::Prompt& p) const {
  auto conn = db_.lock_conn();
  Statement st(conn,
               "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at,\n"
               "  updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  st.bind(1, p.id_).bind(2, model::as_str(app)).bind(3, p.name_).bind(4, p.content_).bind(5, p.description_)
      .bind(6, p.enabled_).bind(7, p.created_at_).bind(8, p.updated_at_);
  st.run();
}

void PromptTable::delete_prompt(AppType app, std::string_view id) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM prompts WHERE id = ?1 AND app_type = ?2");
  st.bind(1, id).bind(2, model::as_str(app)).run();
}

bool PromptTable::is_prompts_empty() const {
  auto conn = db_.lock_conn();
  return query_int64(conn, "SELECT COUNT(*) FROM prompts") == 0;
}

}  // namespace vellmar::database
