#include "database/legacy_import.h"

#include <spdlog/spdlog.h>


#include "core/json.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "model/mcp_server.h"
#include "model/provider.h"
#include "model/record.h"

namespace vellmar::database {

namespace {

std::string to_json_text(const json::value& v) {
  try {
    return json::to_compact(v);
  } catch (const std::exception& e) {
    throw AppError::config(std::string("JSON serialization failed: ") + e.what());
  }
}

template <class T>
std::string record_json_text(const T& record) {
  try {
    return model::to_text(record);
  } catch (const std::exception& e) {
    throw AppError::config(std::string("JSON serialization failed: ") + e.what());
  }
}

template <class F>
void step(std::string_view prefix, F&& fn) {
  with_prefix(prefix, std::forward<F>(fn));
}

// Rolls back unless committed.
class MigrationTransaction {
 public:
  explicit MigrationTransaction(sqlite3* db) : db_(db) {
    try {
      exec(db_, "BEGIN DEFERRED");
    } catch (const AppError& e) {
      throw AppError::database(e.text());
    }
  }
  ~MigrationTransaction() {
    if (!done_) exec_ignore(db_, "ROLLBACK");
  }
  MigrationTransaction(const MigrationTransaction&) = delete;
  MigrationTransaction& operator=(const MigrationTransaction&) = delete;
  void commit() {
    step("Commit migration failed: ", [&] { exec(db_, "COMMIT"); });
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

void insert_legacy_prompts(sqlite3* db, const model::PromptConfig& section, std::string_view app) {
  Statement stmt(db,
                 "INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, enabled, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (const auto& [id, prompt] : section.prompts_) {
    step("Migrate prompt failed: ", [&] {
      stmt.reset();
      stmt.bind(1, id).bind(2, app).bind(3, prompt.name_).bind(4, prompt.content_).bind(5, prompt.description_);
      stmt.bind(6, prompt.enabled_).bind(7, prompt.created_at_).bind(8, prompt.updated_at_);
      stmt.run();
    });
  }
}

}  // namespace

void migrate_from_legacy_config(const Database& db, const model::MultiAppConfig& config) {
  Database::ConnGuard conn = db.lock_conn();
  MigrationTransaction tx(conn.get());

  for (const auto& [app, manager] : config.apps_) {
    for (const auto& [id, provider] : manager.providers_.entries) {
      std::string settings = to_json_text(provider.settings_config_);
      model::ProviderMeta meta = provider.meta_.value_or(model::ProviderMeta{});
      std::map<std::string, model::CustomEndpoint> endpoints = std::move(meta.custom_endpoints_);
      meta.custom_endpoints_.clear();
      std::string meta_text = record_json_text(meta);
      step("Migrate provider failed: ", [&] {
        Statement stmt(conn.get(),
                       "INSERT OR REPLACE INTO providers (id, app_type, name, settings_config, website_url, category, "
                       "created_at, sort_index, notes, icon, icon_color, meta, is_current) VALUES (?1, ?2, ?3, ?4, "
                       "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        stmt.bind(1, id).bind(2, app).bind(3, provider.name_).bind(4, settings).bind(5, provider.website_url_);
        stmt.bind(6, provider.category_).bind(7, provider.created_at_);
        if (provider.sort_index_) stmt.bind(8, static_cast<std::int64_t>(*provider.sort_index_));
        else stmt.bind_null(8);
        stmt.bind(9, provider.notes_).bind(10, provider.icon_).bind(11, provider.icon_color_).bind(12, meta_text);
        stmt.bind(13, id == manager.current_);
        stmt.run();
      });
      for (const auto& [url, endpoint] : endpoints) {
        step("Migrate endpoint failed: ", [&] {
          Statement stmt(conn.get(),
                         "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)");
          stmt.bind(1, id).bind(2, app).bind(3, url).bind(4, endpoint.added_at_);
          stmt.run();
        });
      }
    }
  }

  if (config.mcp_.servers_) {
    for (const auto& [id, server] : *config.mcp_.servers_) {
      std::string server_json = to_json_text(server.server_);
      std::string tags = to_json_text(model::to_value(server.tags_));
      step("Migrate mcp server failed: ", [&] {
        Statement stmt(conn.get(),
                       "INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, homepage, docs, "
                       "tags, enabled_claude, enabled_codex, enabled_gemini) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                       "?9, ?10)");
        stmt.bind(1, id).bind(2, server.name_).bind(3, server_json).bind(4, server.description_).bind(5, server.homepage_);
        stmt.bind(6, server.docs_).bind(7, tags).bind(8, server.apps_.claude_).bind(9, server.apps_.codex_);
        stmt.bind(10, server.apps_.gemini_);
        stmt.run();
      });
    }
  }

  insert_legacy_prompts(conn.get(), config.prompts_.claude_, "claude");
  insert_legacy_prompts(conn.get(), config.prompts_.codex_, "codex");
  insert_legacy_prompts(conn.get(), config.prompts_.gemini_, "gemini");

  for (const model::SkillRepo& repo : config.skills_.repos_) {
    step("Migrate skill repo failed: ", [&] {
      Statement stmt(conn.get(), "INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, ?2, ?3, ?4)");
      stmt.bind(1, repo.owner_).bind(2, repo.name_).bind(3, repo.branch_).bind(4, repo.enabled_);
      stmt.run();
    });
  }

  const std::pair<const char*, const std::optional<std::string>*> snippets[] = {
      {"common_config_claude", &config.common_config_snippets_.claude_},
      {"common_config_codex", &config.common_config_snippets_.codex_},
      {"common_config_gemini", &config.common_config_snippets_.gemini_}};
  for (const auto& [key, snippet] : snippets) {
    if (!*snippet) continue;
    step("Migrate settings failed: ", [&] {
      Statement stmt(conn.get(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
      stmt.bind(1, key).bind(2, **snippet);
      stmt.run();
    });
  }

  step("Migrate settings failed: ", [&] {
    Statement stmt(conn.get(), "DELETE FROM settings WHERE key = ?1");
    stmt.bind(1, legacy_import_pending_key);
    stmt.run();
  });
  tx.commit();
}

void mark_legacy_import_pending(const Database& db) {
  db.with_conn([](sqlite3* conn) {
    Statement stmt(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, '1')");
    stmt.bind(1, legacy_import_pending_key);
    stmt.run();
  });
}

bool legacy_import_pending(const std::filesystem::path& db_path) {
  try {
    Connection conn = Connection::open(db_path.string(), true);
    Statement stmt(conn.get(), "SELECT 1 FROM settings WHERE key = ?1");
    stmt.bind(1, legacy_import_pending_key);
    return stmt.step();
  } catch (const std::exception& e) {
    spdlog::warn("读取旧配置迁移标记失败: {}", e.what());
    return false;
  }
}

void import_legacy_config(const Database& db, const model::MultiAppConfig& config) {
  mark_legacy_import_pending(db);
  migrate_from_legacy_config(db, config);
}

bool needs_legacy_migration(const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(data_dir / "config.json", ec)) return false;
  const std::filesystem::path db_path = data_dir / DB_FILE_NAME;
  if (!std::filesystem::exists(db_path, ec)) return true;
  return legacy_import_pending(db_path);
}

}  // namespace vellmar::database
