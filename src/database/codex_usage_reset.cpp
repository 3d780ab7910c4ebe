#include "database/codex_usage_reset.h"

#include "core/error.h"
#include "database/codex_usage_cleanup.h"
#include "database/database.h"
#include "database/services.h"
#include "database/sqlite.h"

namespace vellmar::database {

void reset_codex_usage(const Database& db) {
  const auto codex_dir = codex_config_dir(db.services());
  {
    auto conn = db.lock_conn();
    try {
      exec(conn, "SAVEPOINT reset_codex_usage");
    } catch (const AppError& e) {
      throw AppError::database("开启 Codex 重建事务失败: " + e.text());
    }
    try {
      clear_codex_session_usage(conn, codex_dir);
    } catch (...) {
      exec_ignore(conn, "ROLLBACK TO reset_codex_usage");
      exec_ignore(conn, "RELEASE reset_codex_usage");
      throw;
    }
    try {
      exec(conn, "RELEASE reset_codex_usage");
    } catch (const AppError& e) {
      exec_ignore(conn, "ROLLBACK TO reset_codex_usage");
      exec_ignore(conn, "RELEASE reset_codex_usage");
      throw AppError::database("提交 Codex 重建事务失败: " + e.text());
    }
  }
  if (const auto& reset = db.services().reset_codex_import_state) reset();
}

}  // namespace vellmar::database
