#include "database/sql_import.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "database/backup.h"
#include "database/database.h"
#include "database/migrations.h"
#include "database/read_cache.h"
#include "database/schema.h"
#include "database/services.h"
#include "database/sql_export.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace sfs = std::filesystem;

namespace {

// Largest single value (text or blob) and statement the staging connection accepts.
constexpr int IMPORT_MAX_VALUE_BYTES = 128 * 1024 * 1024;
constexpr int IMPORT_MAX_STATEMENT_BYTES = static_cast<int>(SQL_IMPORT_MAX_BYTES);
constexpr int PROGRESS_INTERVAL = 10'000;

AppError invalid_format() {
  return AppError::localized("backup.sql.invalid_format", "仅支持导入由 ZQ Varnel 导出的 SQL 备份文件。",
                             "Only SQL backups exported by ZQ Varnel are supported.");
}

const char* action_name(int action) {
  static const char* const names[] = {
      "Copy",           "CreateIndex",     "CreateTable",    "CreateTempIndex", "CreateTempTable", "CreateTempTrigger",
      "CreateTempView", "CreateTrigger",   "CreateView",     "Delete",          "DropIndex",       "DropTable",
      "DropTempIndex",  "DropTempTable",   "DropTempTrigger", "DropTempView",   "DropTrigger",     "DropView",
      "Insert",         "Pragma",          "Read",           "Select",          "Transaction",     "Update",
      "Attach",         "Detach",          "AlterTable",     "Reindex",         "Analyze",         "CreateVtable",
      "DropVtable",     "Function",        "Savepoint",      "Recursive"};
  return action >= 0 && action <= 33 ? names[action] : "Unknown";
}

std::string describe_action(int action, const char* a1, const char* a2) {
  auto arg = [](const char* s) { return s ? fmt::format("Some({})", debug_quote(s)) : std::string("None"); };
  return fmt::format("{} {{ code: {}, arg1: {}, arg2: {} }}", action_name(action), action, arg(a1), arg(a2));
}

bool is_denied_function(const char* name) {
  if (!name) return false;
  return text::iequals_ascii(name, "load_extension") || text::iequals_ascii(name, "fts3_tokenizer");
}

struct ProgressState {
  std::chrono::steady_clock::time_point deadline;
};

int progress_handler(void* user) {
  auto* state = static_cast<ProgressState*>(user);
  return std::chrono::steady_clock::now() > state->deadline ? 1 : 0;
}

// Hardens the staging connection before any outside SQL reaches it.
void harden_staging_connection(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, IMPORT_MAX_VALUE_BYTES);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, IMPORT_MAX_STATEMENT_BYTES);
}

// Removes every leading byte-order mark.
std::string_view strip_boms(std::string_view s) {
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text::starts_with(s, bom)) s.remove_prefix(bom.size());
  return s;
}

bool step_or(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw rc;
}

}  // namespace

int import_authorizer(void* /*user*/, int action, const char* a1, const char* a2, const char* /*db*/,
                      const char* /*trigger*/) {
  bool allow = false;
  switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_DELETE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_INSERT:
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
    case SQLITE_UPDATE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_SAVEPOINT:
    case SQLITE_RECURSIVE:
      allow = true;
      break;
    case SQLITE_PRAGMA:
      allow = a1 && (text::iequals_ascii(a1, "foreign_keys") || text::iequals_ascii(a1, "user_version"));
      break;
    case SQLITE_FUNCTION:
      // The function name is the second argument. Extension loading and tokenizer pointers are never
      // reachable from outside SQL.
      allow = !is_denied_function(a2);
      break;
    default:  // triggers, views, attach, detach, virtual tables and any code SQLite adds later
      allow = false;
      break;
  }
  if (allow) return SQLITE_OK;
  spdlog::warn("SQL 导入拒绝了不允许的语句: {}", describe_action(action, a1, a2));
  return SQLITE_DENY;
}

void check_sql_import_size(std::uint64_t length, std::uint64_t limit) {
  if (length <= limit) return;
  const std::uint64_t mb = limit / (1024 * 1024);
  throw AppError::localized("backup.sql.too_large", fmt::format("SQL 文件过大，超过 {} MB 上限", mb),
                            fmt::format("SQL import exceeds the {} MB size limit", mb));
}

StagingFile StagingFile::create(std::string_view context) {
  std::error_code ec;
  sfs::path dir = sfs::temp_directory_path(ec);
  if (ec) throw AppError::io_context(std::string(context), ec);
  std::string tmpl = (dir / ".tmpXXXXXX").string();
  // mkstemp: mode 0600, a name no other file holds.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw AppError::io_context(std::string(context), std::error_code(errno, std::generic_category()));
  ::close(fd);
  return StagingFile(sfs::path(tmpl));
}

StagingFile::~StagingFile() {
  if (path_.empty()) return;
  std::error_code ec;
  sfs::remove(path_, ec);
  for (const char* side : {"-journal", "-wal", "-shm"}) sfs::remove(path_.string() + side, ec);
}

void validate_imported_schema(sqlite3* db) {
  std::string missing;
  for (auto table : REQUIRED_BACKUP_TABLES) {
    if (table_exists(db, table)) continue;
    if (!missing.empty()) missing += ", ";
    missing += table;
  }
  if (!missing.empty())
    throw AppError::localized("backup.sql.invalid_schema", "导入的 SQL 缺少 ZQ Varnel 必需表：" + missing,
                              "The imported SQL is missing required ZQ Varnel tables: " + missing);
  if (query_int64(db, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')") > 0)
    throw AppError::localized("backup.sql.disallowed_schema_objects", "导入的 SQL 包含不允许的触发器或视图对象",
                              "The imported SQL contains disallowed trigger or view objects");
}

void replace_main_database(const Database& db, sqlite3* source, sqlite3* live, std::string_view label) {
  const std::int64_t live_page = query_int64(live, "PRAGMA page_size");
  const std::int64_t source_page = query_int64(source, "PRAGMA page_size");
  if (live_page != source_page) {
    std::string batch = fmt::format("PRAGMA journal_mode = DELETE; PRAGMA page_size = {}; VACUUM;", live_page);
    exec(source, batch.c_str());
  }
  sqlite3_backup* backup = sqlite3_backup_init(live, "main", source, "main");
  if (!backup) {
    db.caches().invalidate_all();
    throw_sqlite(live);
  }
  std::optional<AppError> failure;
  try {
    run_sqlite_backup(backup, live, label);
  } catch (const AppError& e) {
    failure = e;
  }
  sqlite3_backup_finish(backup);
  db.caches().invalidate_all();
  if (failure) throw *failure;
  configure_connection(live);
}

void restore_backup_tables(sqlite3* source, sqlite3* target, std::span<const std::string_view> tables) {
  auto fail = [](std::string text) { return AppError::database(std::move(text)); };
  try {
    exec(target, "BEGIN DEFERRED");
  } catch (const AppError& e) {
    throw fail("开启恢复事务失败: " + e.text());
  }
  try {
    for (auto table : tables) {
      if (!table_exists(source, table) || !table_exists(target, table)) continue;
      auto cols = table_columns(source, table);
      if (cols.empty()) continue;
      const std::string qt = quote_identifier(table);
      std::string col_list, params;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) {
          col_list += ", ";
          params += ", ";
        }
        col_list += quote_identifier(cols[i]);
        params += "?" + std::to_string(i + 1);
      }
      try {
        exec(target, ("DELETE FROM " + qt).c_str());
      } catch (const AppError& e) {
        throw fail(fmt::format("清空表 {} 失败: {}", table, e.text()));
      }
      std::optional<Statement> insert;
      try {
        insert.emplace(target, "INSERT INTO " + qt + " (" + col_list + ") VALUES (" + params + ")");
      } catch (const AppError& e) {
        throw fail(fmt::format("准备表 {} 插入语句失败: {}", table, e.text()));
      }
      std::optional<Statement> select;
      try {
        select.emplace(source, "SELECT " + col_list + " FROM " + qt);
      } catch (const AppError& e) {
        throw fail(fmt::format("读取表 {} 失败: {}", table, e.text()));
      }
      bool first = true;
      for (;;) {
        bool row = false;
        try {
          row = step_or(select->handle());
        } catch (int) {
          if (first) throw fail(fmt::format("查询表 {} 数据失败: {}", table, sqlite_message(source)));
          throw fail(sqlite_message(source));
        }
        first = false;
        if (!row) break;
        insert->reset();
        for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
          if (sqlite3_bind_value(insert->handle(), i + 1, sqlite3_column_value(select->handle(), i)) != SQLITE_OK)
            throw fail(fmt::format("恢复表 {} 数据失败: {}", table, sqlite_message(target)));
        }
        try {
          insert->run();
        } catch (const AppError& e) {
          throw fail(fmt::format("恢复表 {} 数据失败: {}", table, e.text()));
        }
      }
    }

    if (table_exists(source, "sqlite_sequence") && table_exists(target, "sqlite_sequence")) {
      std::optional<Statement> seq;
      try {
        seq.emplace(source, "SELECT seq FROM sqlite_sequence WHERE name = ?1 ORDER BY rowid DESC LIMIT 1");
      } catch (const AppError& e) {
        throw fail("读取 AUTOINCREMENT 序列失败: " + e.text());
      }
      for (auto table : tables) {
        try {
          Statement(target, "DELETE FROM sqlite_sequence WHERE name = ?1").bind(1, table).run();
        } catch (const AppError& e) {
          throw fail(fmt::format("清理表 {} 的 AUTOINCREMENT 序列失败: {}", table, e.text()));
        }
        seq->reset();
        bool row = false;
        try {
          seq->bind(1, table);
          row = seq->step();
        } catch (const AppError& e) {
          throw fail(fmt::format("查询表 {} 序列失败: {}", table, e.text()));
        }
        if (!row) continue;
        std::int64_t value = 0;
        try {
          value = seq->get_int64(0);
        } catch (const AppError& e) {
          throw fail(fmt::format("解析表 {} 序列失败: {}", table, e.text()));
        }
        try {
          Statement(target, "INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)").bind(1, table).bind(2, value).run();
        } catch (const AppError& e) {
          throw fail(fmt::format("恢复表 {} 的 AUTOINCREMENT 序列失败: {}", table, e.text()));
        }
      }
    }
  } catch (...) {
    exec_ignore(target, "ROLLBACK");
    throw;
  }
  try {
    exec(target, "COMMIT");
  } catch (const AppError& e) {
    exec_ignore(target, "ROLLBACK");
    throw fail("提交恢复事务失败: " + e.text());
  }
}

std::string import_sql(const Database& db, std::string_view script, const SqlImportOptions& options) {
  check_sql_import_size(script.size(), SQL_IMPORT_MAX_BYTES);

  const std::string_view body = strip_boms(script);
  if (!text::starts_with(detail::trim_unicode_space(body, true, false), SQL_EXPORT_MARKER)) throw invalid_format();
  const std::string executable(body);

  // Destroyed in reverse order: the connection closes before the file is removed.
  StagingFile staging = StagingFile::create("创建临时数据库文件失败");
  Connection conn = Connection::open(staging.path().string());
  harden_staging_connection(conn);
  with_prefix("设置暂存库 auto_vacuum 失败: ", [&] { exec(conn, "PRAGMA auto_vacuum = INCREMENTAL;"); });

  ProgressState progress{std::chrono::steady_clock::now() + options.time_limit};
  sqlite3_db_config(conn, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(conn, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // No attached databases while outside SQL runs (VACUUM, used later for the page size, needs one).
  const int attached_limit = sqlite3_limit(conn, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(conn, import_authorizer, nullptr);
  sqlite3_progress_handler(conn, PROGRESS_INTERVAL, progress_handler, &progress);
  char* err = nullptr;
  const int rc = sqlite3_exec(conn, executable.c_str(), nullptr, nullptr, &err);
  std::string err_text = err ? std::string(err) : (rc != SQLITE_OK ? sqlite_message(conn) : std::string());
  sqlite3_free(err);
  sqlite3_progress_handler(conn, 0, nullptr, nullptr);
  sqlite3_set_authorizer(conn, nullptr, nullptr);
  sqlite3_db_config(conn, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  sqlite3_db_config(conn, SQLITE_DBCONFIG_ENABLE_VIEW, 1, nullptr);
  sqlite3_limit(conn, SQLITE_LIMIT_ATTACHED, attached_limit);

  if (rc != SQLITE_OK) {
    if ((rc & 0xff) == SQLITE_INTERRUPT)
      throw AppError::localized("backup.sql.execution_timeout", "SQL 导入执行超时，文件可能包含异常循环语句",
                                "SQL import timed out; the file may contain an abusive query");
    throw AppError::database("执行 SQL 导入失败: " + err_text);
  }
  if (sqlite3_get_autocommit(conn) == 0) {
    exec_ignore(conn, "ROLLBACK;");
    throw AppError::localized("backup.sql.incomplete_transaction", "SQL 备份事务未完成，文件可能已截断。",
                              "The SQL backup transaction is incomplete; the file may be truncated.");
  }

  validate_imported_schema(conn);
  create_tables(conn);
  apply_schema_migrations(conn, db.services());
  if (options.migrate_inline_icons) options.migrate_inline_icons(conn);

  std::optional<sfs::path> snapshot;
  {
    auto ops = lock_backup_file_ops();
    auto live = db.lock_conn();
    snapshot = write_db_snapshot(live, db.path(), {}, current_backup_settings(db));
    if (!options.preserved_tables.empty()) restore_backup_tables(live, conn, options.preserved_tables);
    replace_main_database(db, conn, live, "替换主数据库");
  }
  return backup_id_from_path(snapshot).value_or("");
}

}  // namespace vellmar::database
