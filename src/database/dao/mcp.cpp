#include "database/dao/mcp.h"

#include <fmt/format.h>

#include "database/database.h"

namespace vellmar::database {

using model::AppType;

namespace {

// The applications of the flag columns (statement columns 7 onward), in the tool table's order.
const std::vector<AppType>& flag_apps() { return model::mcp_app_types(); }

// The flag column names, ", "-separated.
std::string flag_columns() {
  std::string out;
  for (AppType a : flag_apps()) out += fmt::format("{}{}", out.empty() ? "" : ", ", model::app_info(a).mcp_column);
  return out;
}

const std::string& server_select() {
  static const std::string text =
      fmt::format("SELECT id, name, server_config, description, homepage, docs, tags, {} FROM mcp_servers", flag_columns());
  return text;
}

std::string select_with(std::string_view suffix) { return server_select() + std::string(suffix); }

model::McpServer mcp_server_from_row(const Statement& st) {
  model::McpServer s;
  s.id_ = read_text_column(st, 0);
  s.name_ = read_text_column(st, 1);
  s.description_ = read_opt_text_column(st, 3);
  s.homepage_ = read_opt_text_column(st, 4);
  s.docs_ = read_opt_text_column(st, 5);
  for (std::size_t i = 0; i < flag_apps().size(); ++i)
    *model::app_flag(s.apps_, flag_apps()[i]) = st.get_bool(static_cast<int>(7 + i));
  const std::string context = mcp_context(s.id_);
  s.server_ = read_json_column<json::value>(st, 2, context);
  s.tags_ = read_json_column<std::vector<std::string>>(st, 6, context);
  return s;
}

}  // namespace

std::optional<std::string_view> mcp_enabled_column(AppType app) {
  const std::string_view column = model::app_info(app).mcp_column;
  if (column.empty()) return std::nullopt;
  return column;
}

std::string mcp_context(std::string_view id) { return fmt::format("MCP 服务器 {}", id); }

LoadedRows<model::McpServer> McpServerTable::get_all_mcp_servers() const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(select_with(" ORDER BY name ASC, id ASC"));
  return read_rows_leniently<model::McpServer>(*st, mcp_server_from_row,
                                               [](const model::McpServer& s) { return s.id_; });
}

std::optional<UnreadableRow> McpServerTable::get_unreadable_mcp_server(std::string_view id) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(select_with(" WHERE id = ?1"));
  st->bind(1, id);
  if (!st->step()) return std::nullopt;
  auto outcome = row_or_unreadable<model::McpServer>(*st, mcp_server_from_row);
  if (auto* row = std::get_if<UnreadableRow>(&outcome)) return std::move(*row);
  return std::nullopt;
}

std::vector<std::string> McpServerTable::get_mcp_server_ids_for_app(AppType app) const {
  std::optional<std::string_view> column = mcp_enabled_column(app);
  if (!column) return {};
  auto conn = db_.lock_conn();
  // The column name comes from the tool table, never from a caller.
  auto st = conn.prepare_cached(fmt::format("SELECT id FROM mcp_servers WHERE {} <> 0", *column));
  std::vector<std::string> ids;
  while (st->step()) ids.push_back(decode_strictly(*st, [](const Statement& row) { return read_text_column(row, 0); }));
  return ids;
}

void McpServerTable::save_mcp_server(const model::McpServer& server) const {
  auto conn = db_.lock_conn();
  std::string server_text, tags_text;
  try {
    server_text = json::to_compact(server.server_);
  } catch (const std::exception& e) {
    throw AppError::database(fmt::format("Failed to serialize server config: {}", e.what()));
  }
  try {
    tags_text = model::to_text(server.tags_);
  } catch (const std::exception& e) {
    throw AppError::database(fmt::format("Failed to serialize tags: {}", e.what()));
  }
  static const std::string insert = [] {
    std::string values = "?1, ?2, ?3, ?4, ?5, ?6, ?7";
    for (std::size_t i = 0; i < flag_apps().size(); ++i) values += fmt::format(", ?{}", 8 + i);
    return fmt::format("INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, "
                       "tags, {})\nVALUES ({})",
                       flag_columns(), values);
  }();
  Statement st(conn, insert);
  st.bind(1, server.id_).bind(2, server.name_).bind(3, server_text).bind(4, server.description_)
      .bind(5, server.homepage_).bind(6, server.docs_).bind(7, tags_text);
  model::McpApps apps = server.apps_;
  for (std::size_t i = 0; i < flag_apps().size(); ++i)
    st.bind(static_cast<int>(8 + i), *model::app_flag(apps, flag_apps()[i]));
  st.run();
}

void McpServerTable::delete_mcp_server(std::string_view id) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM mcp_servers WHERE id = ?1");
  st.bind(1, id).run();
}

std::optional<model::McpServer> McpServerTable::set_mcp_server_app_enabled(std::string_view id, AppType app,
                                                                           bool enabled) const {
  auto conn = db_.lock_conn();
  Transaction tx(conn);
  if (std::optional<std::string_view> column = mcp_enabled_column(app)) {
    Statement update(conn, fmt::format("UPDATE mcp_servers SET {} = ?1 WHERE id = ?2", *column));
    if (update.bind(1, enabled).bind(2, id).run() == 0) return std::nullopt;  // rolls back
  }
  std::optional<model::McpServer> server;
  {
    auto st = conn.prepare_cached(select_with(" WHERE id = ?1"));
    st->bind(1, id);
    if (st->step()) server = decode_strictly(*st, mcp_server_from_row);
  }
  tx.commit();
  return server;
}

bool McpServerTable::is_mcp_servers_empty() const {
  auto conn = db_.lock_conn();
  return query_int64(conn, "SELECT COUNT(*) FROM mcp_servers") == 0;
}

}  // namespace vellmar::database
