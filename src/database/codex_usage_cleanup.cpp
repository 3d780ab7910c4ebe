#include "database/codex_usage_cleanup.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "database/database.h"
#include "database/services.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The hyphenated UUID form: 8-4-4-4-12 hex digits.
bool is_hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!is_hex(s[i])) {
      return false;
    }
  }
  return true;
}

std::string_view last_component(std::string_view path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// Component-wise prefix test on the path split at both separators.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

bool starts_with_dir(std::string_view path, const std::filesystem::path& dir) {
  auto p = split_components(path);
  auto d = split_components(dir.generic_string());
  if (d.size() > p.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (p[i] != d[i]) return false;
  // An absolute directory must match an absolute path (and a relative one a relative path).
  const bool path_abs = !path.empty() && (path[0] == '/' || path[0] == '\\');
  const bool dir_abs = dir.generic_string().starts_with('/');
  return path_abs == dir_abs;
}

}  // namespace

bool is_codex_rollout_file_name(std::string_view name) {
  std::string_view base = last_component(name);
  if (base.ends_with(".zst")) base.remove_suffix(4);
  if (!base.starts_with("rollout-") || !base.ends_with(".jsonl")) return false;
  std::string_view stem = base.substr(0, base.size() - 6);
  std::string_view tail = stem.size() > 36 ? stem.substr(stem.size() - 36) : stem;
  return is_hyphenated_uuid(tail);
}

bool is_codex_session_cursor_path(const std::filesystem::path& codex_dir, std::string_view path) {
  if (!is_codex_rollout_file_name(last_component(path))) return false;
  if (starts_with_dir(path, codex_dir / "sessions") || starts_with_dir(path, codex_dir / "archived_sessions"))
    return true;
  for (const auto& component : split_components(path))
    if (component == "sessions" || component == "archived_sessions") return true;
  return false;
}

bool session_table_exists(sqlite3* db, std::string_view table) {
  return with_prefix(fmt::format("查询表 {} 失败: ", table), [&] {
    Statement st(db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
    st.bind(1, table);
    if (!st.step()) throw AppError::database("Query returned no rows");
    return st.get_bool(0);
  });
}

bool session_column_exists(sqlite3* db, std::string_view table, std::string_view column) {
  return with_prefix(fmt::format("查询列 {}.{} 失败: ", table, column), [&] {
    Statement st(db, "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)");
    st.bind(1, table).bind(2, column);
    if (!st.step()) throw AppError::database("Query returned no rows");
    return st.get_bool(0);
  });
}

void clear_codex_session_usage(sqlite3* db, const std::filesystem::path& codex_dir) {
  if (session_table_exists(db, "proxy_request_logs") && session_column_exists(db, "proxy_request_logs", "data_source"))
    with_prefix("清理 Codex 会话明细失败: ",
                [&] { exec(db, "DELETE FROM proxy_request_logs WHERE data_source = 'codex_session'"); });
  if (session_table_exists(db, "usage_daily_rollups") && session_column_exists(db, "usage_daily_rollups", "provider_id"))
    with_prefix("清理 Codex 用量汇总失败: ",
                [&] { exec(db, "DELETE FROM usage_daily_rollups WHERE provider_id = '_codex_session'"); });
  if (!session_table_exists(db, "session_log_sync") || !session_column_exists(db, "session_log_sync", "file_path"))
    return;

  std::vector<std::string> paths;
  {
    auto st = with_prefix("读取会话同步 cursor 失败: ", [&] { return Statement(db, "SELECT file_path FROM session_log_sync"); });
    bool row = with_prefix("查询会话同步 cursor 失败: ", [&] { return st.step(); });
    while (row) {
      paths.push_back(with_prefix("解析会话同步 cursor 失败: ", [&] { return st.get_text(0); }));
      row = st.step();
    }
  }
  Statement del(db, "DELETE FROM session_log_sync WHERE file_path = ?1");
  for (const auto& p : paths) {
    if (!is_codex_session_cursor_path(codex_dir, p)) continue;
    with_prefix("清理 Codex 同步 cursor 失败: ", [&] {
      del.reset();
      del.bind(1, p).run();
    });
  }
}

std::filesystem::path codex_config_dir(const DatabaseServices& services) {
  if (const auto& f = services.codex_config_dir) return f();
  return paths::get_home_dir() / ".codex";
}

}  // namespace vellmar::database
