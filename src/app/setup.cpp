#include "app/setup.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/background.h"
#include "app/crash.h"
#include "app/lifecycle.h"
#include "app/lightweight.h"
#include "app/startup_status.h"
#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/dao/providers.h"
#include "database/dao/rows.h"
#include "database/dao/settings_table.h"
#include "database/dao/skills.h"
#include "database/database.h"
#include "model/app_type.h"
#include "model/feature_config.h"
#include "mode/operation.h"
#include "services/direct/claude_tombstones.h"
#include "services/mcp/mcp_service.h"
#include "shell/tray.h"
#include "shell/window_fit.h"

namespace vellmar::app {

using model::APP_TABLE;
using model::AppInfo;
using model::AppType;

namespace fs = std::filesystem;

namespace {

bool ask(const StartupServices& s, const DialogText& dialog) {
  return s.ask ? s.ask(dialog.title, dialog.message) : ask_retry_or_exit(dialog.title, dialog.message);
}

// ---- steps of areas built separately: one named call each, empty until the area lands ----

// Hands the application handle to the usage-event emitter.
void attach_usage_event_emitter(App&) {}
// Gives the proxy service the application handle.
void attach_proxy_service(App&, commands::AppState&) {}
// Finishes live-configuration writes an interrupted run left, and schedules the removal of empty-value
// markers in Claude's settings.
void recover_live_state(App&, commands::AppState& state) { mode::restore_pending_live_operations(state.db); }
// Imports the live configuration of each application without providers as its default provider.
void import_live_configs(commands::AppState&) {}
// Synchronises DeepSeek Harness profiles with the live files.
void sync_dsh_profiles(commands::AppState&) {}
// OpenCode, OpenClaw, Hermes, Pi, Oh My Pi and ZCode providers from their live or native files.
void sync_additive_catalogues(commands::AppState&) {}
// The standard and slim Oh My OpenCode variants.
void import_oh_my_opencode(commands::AppState&) {}
// MCP servers from the tools' files into an empty table; a failed count skips the step, a failed tool is
// only logged.
void import_mcp_servers(commands::AppState& state) {
  try {
    if (!database::McpServerTable(state.db).is_mcp_servers_empty()) return;
  } catch (const std::exception& e) {
    spdlog::warn("MCP table check failed, skipping the import: {}", e.what());
    return;
  }
  spdlog::info("MCP table empty, importing from live configurations...");
  for (const AppInfo& row : APP_TABLE) {
    if (!row.mcp_import_at_start) continue;
    const AppType tool = row.app;
    try {
      std::size_t count = state.mcp.import_from_app(tool);
      if (count > 0) spdlog::info("✓ Imported {} MCP server(s) from {}", count, display_name(tool));
      else spdlog::debug("○ No {} MCP servers found to import", display_name(tool));
    } catch (const std::exception& e) {
      spdlog::warn("✗ Failed to import {} MCP: {}", display_name(tool), e.what());
    }
  }
}
// Prompts from the tools' files into an empty table.
void import_prompts(commands::AppState&) {}
// The key-value store's former data-directory migration.
void migrate_legacy_app_config_dir(App&) {}
// The tray's menu and icon-event handlers, its native menu and icon image.
void attach_tray_menu(App&) {}
// The tray window compatibility hook, then the S3 and WebDAV automatic-sync workers.
void start_tray_compat_and_sync_workers(App&, commands::AppState&) {}
// The sign-in and account states (Kimi Code, skills, Copilot, Codex, xAI, Antigravity, WorkBuddy,
// CodeBuddy, Claude).
void register_account_states(App&, commands::AppState&) {}
// The stored outbound proxy, or a direct connection.
void apply_outbound_proxy(commands::AppState&) {}

// ---- steps ----

// Step 2: the data directory, recorded as the crash directory, and its log folder.
fs::path prepare_data_dir(App& app) {
  (void)paths::get_app_config_dir_from_store();
  set_crash_log_dir(app.data_dir());
  fs::path logs = app.data_dir() / "logs";
  // The data directory holds secrets: whoever creates it (or the log folder) makes it owner-only.
  try {
    vellmar::fs::create_parent_dirs(logs, 0600);
  } catch (const AppError& e) {
    std::fprintf(stderr, "创建日志目录失败: %s\n", e.display().c_str());
  }
  return logs;
}

// Step 3: the log. A full start ends when the log cannot be set up; `invoke` goes on with stderr only,
// and its stderr shows warnings and errors only (the file has everything; stdout is for the answer).
void start_log(const fs::path& logs, bool full) {
  try {
    logging::init_app_log(logs, full ? spdlog::level::trace : spdlog::level::warn);
  } catch (const std::exception& e) {
    if (!full) {
      spdlog::warn("无法写入日志文件，仅输出到 stderr: {}", e.what());
      return;
    }
    panic(fmt::format("注册日志插件失败: {}", e.what()));
  }
  logging::set_level("info");
  spdlog::info("=== Vellmar v{} started ===", VELLMAR_VERSION);
}

enum class Outcome { Go, Exit };

// The legacy file as one JSON object, without an importer to decode it further.
json::value read_legacy_document(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AppError::io(path, std::error_code(errno, std::generic_category()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json::ParseError err;
  auto value = json::try_parse(text, &err);
  if (!value) throw AppError::json(path, SourceError::from_text(err.display()));
  if (!value->is_object()) throw AppError::json(path, SourceError::from_text("expected a JSON object"));
  return std::move(*value);
}

// Step 7.
Outcome load_legacy_config(App& app, const StartupServices& s, std::shared_ptr<void>& loaded) {
  fs::path legacy = app.data_dir() / legacy_config_file_name;
  fs::path db = app.data_dir() / std::string(database::DB_FILE_NAME);
  bool needed = false;
  std::error_code ec;
  if (s.legacy_config_needed) needed = s.legacy_config_needed(app.data_dir());
  else needed = fs::exists(legacy, ec) && !fs::exists(db, ec);
  if (!needed) return Outcome::Go;
  spdlog::info("检测到旧版配置文件，验证配置文件...");
  for (;;) {
    try {
      if (s.load_legacy_config) {
        loaded = s.load_legacy_config(app.data_dir());
      } else {
        loaded = std::make_shared<json::value>(read_legacy_document(legacy));
      }
      spdlog::info("✓ 配置文件加载成功");
      return Outcome::Go;
    } catch (const std::exception& e) {
      std::string text = e.what();
      spdlog::error("加载旧配置文件失败: {}", text);
      if (!ask(s, legacy_migration_dialog(text, is_chinese_locale()))) {
        spdlog::info("用户选择退出程序");
        return Outcome::Exit;
      }
      spdlog::info("用户选择重试加载配置文件");
    }
  }
}

// Step 8: a database newer than the program gives the reduced start. True when the start was reduced.
bool reduced_start_for_newer_database(App& app) {
  fs::path db = app.data_dir() / std::string(database::DB_FILE_NAME);
  std::pair<bool, int> probe{false, 0};
  try {
    probe = database::probe_database_version(db);
  } catch (const std::exception& e) {
    spdlog::warn("预检数据库版本失败，继续正常初始化流程: {}", e.what());
    return false;
  }
  if (!probe.first) return false;
  auto version = static_cast<std::uint64_t>(probe.second);
  spdlog::warn("数据库版本过新（v{}），引导用户在应用内升级应用", version);
  store_init_error(InitErrorPayload{
      db.string(),
      fmt::format("数据库版本过新（{}），当前应用仅支持 {}，请升级应用后再尝试。", version, supported_db_version),
      "db_version_too_new", version, supported_db_version});
  auto& w = app.windows();
  if (app.options().mode != RunMode::Invoke && w.exists("main")) {
    auto quietly = [](auto&& op) {
      try {
        op();
      } catch (const std::exception&) {
      }
    };
    quietly([&] { w.set_skip_taskbar("main", false); });
    quietly([&] { shell::fit_window_to_monitor(w, "main"); });
    quietly([&] { w.show("main"); });
    quietly([&] { w.focus("main"); });
  }
  return true;
}

// Step 9: the database, with Retry/Exit on failure.
std::optional<database::Database> open_database(App& app, const StartupServices& s) {
  fs::path path = app.data_dir() / std::string(database::DB_FILE_NAME);
  for (;;) {
    try {
      return database::Database::init(path, s.database);
    } catch (const std::exception& e) {
      std::string text = e.what();
      spdlog::error("Failed to init database: {}", text);
      if (!ask(s, database_init_dialog(text, path_display(path), is_chinese_locale()))) {
        spdlog::info("用户选择退出程序");
        return std::nullopt;
      }
      spdlog::info("用户选择重试初始化数据库");
    }
  }
}

// Step 10: the log level stored in the database.
void apply_log_config(const database::Database& db) {
  try {
    model::LogConfig config = database::SettingsTable(db).get_log_config();
    switch (config.level_filter()) {
      case model::LogLevelFilter::Off: logging::set_level("off"); break;
      case model::LogLevelFilter::Error: logging::set_level("error"); break;
      case model::LogLevelFilter::Warn: logging::set_level("warn"); break;
      case model::LogLevelFilter::Info: logging::set_level("info"); break;
      case model::LogLevelFilter::Debug: logging::set_level("debug"); break;
      case model::LogLevelFilter::Trace: logging::set_level("trace"); break;
    }
    spdlog::info("已加载日志配置: enabled={}, level={}", config.enabled_, config.level_);
  } catch (const std::exception& e) {
    logging::set_level("info");
    spdlog::warn("读取日志配置失败，已回退到 info: {}", e.what());
  }
}

// Step 11: the loaded legacy configuration into the database, then the file archived. A failing import
// asks Retry/Exit like a database that does not open: the file stays and the import stays pending, so
// an Exit leaves nothing that would hide it from the next start.
Outcome migrate_legacy_config(App& app, const database::Database& db, const StartupServices& s,
                              const std::shared_ptr<void>& loaded) {
  spdlog::info("开始执行数据迁移...");
  if (!s.import_legacy_config) {
    spdlog::error("配置迁移失败: {}，将从现有配置导入", "旧配置导入尚不可用，旧配置文件保留待下次启动");
    return Outcome::Go;
  }
  for (;;) {
    try {
      s.import_legacy_config(db, loaded);
      break;
    } catch (const std::exception& e) {
      std::string text = e.what();
      spdlog::error("配置迁移失败: {}", text);
      if (!ask(s, legacy_migration_dialog(text, is_chinese_locale()))) {
        spdlog::info("用户选择退出程序");
        return Outcome::Exit;
      }
      spdlog::info("用户选择重试迁移配置");
    }
  }
  spdlog::info("✓ 配置迁移成功");
  mark_config_migrated();
  std::error_code ec;
  fs::rename(app.data_dir() / legacy_config_file_name, app.data_dir() / legacy_config_archive_name, ec);
  if (ec) spdlog::warn("归档旧配置文件失败: {}", ec.message());
  else spdlog::info("✓ 旧配置已归档为 config.json.migrated");
  return Outcome::Go;
}

// Step 14.
void init_default_skill_repos(const database::Database& db) {
  try {
    std::size_t added = database::SkillTable(db).init_default_skill_repos();
    if (added > 0) spdlog::info("✓ Initialized {} default skill repositories", added);
  } catch (const std::exception& e) {
    spdlog::warn("✗ Failed to initialize default skill repos: {}", e.what());
  }
}

// Step 15: the legacy skills into the skills store, when the database asks for it.
void run_skills_migration(const database::Database& db, const StartupServices& s) {
  std::optional<std::string> flag;
  try {
    flag = database::SettingsTable(db).get_setting(skills_migration_pending_key);
  } catch (const std::exception& e) {
    spdlog::warn("✗ Failed to read skills migration flag: {}", e.what());
    return;
  }
  if (flag != "1" && flag != "true") return;
  auto clear_flag = [&db] {
    try {
      database::SettingsTable(db).set_setting(skills_migration_pending_key, "false");
    } catch (const std::exception&) {
    }
  };
  bool has_skills = false;
  try {
    has_skills = !database::SkillTable(db).get_all_installed_skills().empty();
  } catch (const std::exception&) {
  }
  if (has_skills) {
    spdlog::info("Detected skills_ssot_migration_pending but skills table not empty; skipping auto import.");
    clear_flag();
    return;
  }
  if (!s.migrate_skills_ssot) {
    // The skills store's importer is not part of this build yet: the flag stays for a later start.
    spdlog::debug("○ Skills import pending until the skills store is available");
    return;
  }
  try {
    std::size_t count = s.migrate_skills_ssot(db);
    spdlog::info("✓ Auto imported {} skill(s) into SSOT", count);
    if (count > 0) record_skills_migration_count(count);
    clear_flag();
  } catch (const std::exception& e) {
    std::string text = e.what();
    spdlog::warn("✗ Failed to auto import legacy skills to SSOT: {}", text);
    record_skills_migration_error(text);
  }
}

// Step 16: whether the providers table holds a row (a failure counts as no).
bool providers_table_has_rows(const database::Database& db) {
  try {
    return !database::ProviderTable(db).is_providers_table_empty();
  } catch (const std::exception&) {
    return false;
  }
}

// Step 19.
void seed_official_providers(const database::Database& db) {
  try {
    std::size_t added = database::ProviderTable(db).seed_official_providers();
    if (added > 0) spdlog::info("✓ Seeded {} official provider(s)", added);
  } catch (const std::exception& e) {
    spdlog::warn("✗ Failed to seed official providers: {}", e.what());
  }
}

// Step 26: the tray icon. A tray that cannot be built ends the start.
void build_tray(App& app) {
  try {
    app.tray().create(shell::TrayIcon{shell::tray_icon_id, shell::tray_tooltip, true, {}});
    attach_tray_menu(app);
  } catch (const std::exception& e) {
    panic(fmt::format("创建托盘失败: {}", e.what()));
  }
}

// Step 29: the Claude account repair, off the start-up path on the blocking pool: the pool is joined when
// the application shuts down, so the repair never outlives the database it writes (a detached thread
// could still be closing it while the next start opens the file).
void start_claude_account_repair(App& app, const commands::AppState& state) {
  app.runtime().spawn_blocking([dir = app.data_dir(), db = state.db] {
    try {
      repair_claude_accounts_at_start(dir, db);
    } catch (const std::exception& e) {
      spdlog::warn("[ClaudeAccount] 启动修复失败: {}", e.what());
    }
  });
}

// Step 32: the main window's first appearance.
void prepare_main_window(App& app, const settings::SettingsAccess& stored) {
  auto& w = app.windows();
  if (!w.exists("main")) return;
  // Frameless with a shadow is the desktop front end's own drawing; the window model has nothing to set.
  shell::fit_window_to_monitor(w, "main");
  const settings::AppSettings settings = stored.current();
  if (settings.lightweight_mode_) {
    if (auto err = enter_lightweight_mode(app)) spdlog::error("启动时恢复轻量模式失败: {}", *err);
    else spdlog::info("上次退出时在轻量模式，启动后已恢复");
  } else if (settings.silent_startup_) {
    bool hidden = false;
    try {
      w.hide("main");
      hidden = true;
    } catch (const std::exception&) {
    }
    if (hidden) app.events().emit(visibility_event);
    try {
      w.set_skip_taskbar("main", true);
    } catch (const std::exception&) {
    }
    spdlog::info("静默启动模式：主窗口已隐藏");
  } else {
    spdlog::info("正常启动模式：等待主页面加载完成后显示主窗口");
  }
}

}  // namespace

std::optional<int> run_setup_sequence(App& app, const StartupServices& s) {
  const bool full = app.options().mode != RunMode::Invoke;

  // 1. The TLS back-end: OpenSSL is the only one linked; nothing to choose.
  // 2.-4. Data directory (owner-only when created here) and the log, for `invoke` too (its console part
  // stays on stderr at warn).
  fs::path logs = prepare_data_dir(app);
  start_log(logs, full);
  (void)paths::get_app_config_dir_from_store();
  // 5. The Windows AppUserModelID has no counterpart here.
  // 6.
  attach_usage_event_emitter(app);

  // 7. Legacy configuration.
  std::shared_ptr<void> legacy;
  if (load_legacy_config(app, s, legacy) == Outcome::Exit) return 1;
  // 8. Database pre-check; a newer database ends setup with the reduced start.
  if (reduced_start_for_newer_database(app)) {
    logging::flush();
    return std::nullopt;
  }
  // 9.-11.
  auto db = open_database(app, s);
  if (!db) return 1;
  // `invoke` keeps its console at warnings: its stdout and stderr are the command's answer.
  if (full) apply_log_config(*db);
  if (legacy && migrate_legacy_config(app, *db, s, legacy) == Outcome::Exit) return 1;

  // 12. The core state.
  auto state = std::make_shared<commands::AppState>(*db, s.claude_shared_layer);
  app.manage(state);
  attach_proxy_service(app, *state);
  // 13.-15.
  recover_live_state(app, *state);
  if (full) services::direct::sweep_claude_tombstones_at_startup();
  init_default_skill_repos(state->db);
  run_skills_migration(state->db, s);
  // 16.
  bool first_run_notice_confirmed = s.settings->current().first_run_notice_confirmed_.value_or(false);
  bool had_providers = providers_table_has_rows(state->db);
  // 17.-19.
  import_live_configs(*state);
  sync_dsh_profiles(*state);
  seed_official_providers(state->db);
  // 20. The web UI shows the notice from the setting itself.
  if (!first_run_notice_confirmed && had_providers) spdlog::info("✓ First-run welcome notice pending");
  // 21.-25.
  sync_additive_catalogues(*state);
  import_oh_my_opencode(*state);
  import_mcp_servers(*state);
  import_prompts(*state);
  migrate_legacy_app_config_dir(app);

  if (full) {
    // 26.-27.
    build_tray(app);
    start_tray_compat_and_sync_workers(app, *state);
  }
  // 28. Managed states; then the CodeBuddy sign-in restore.
  register_account_states(app, *state);
  if (full) {
    app.runtime().spawn([&app] { restore_codebuddy_login_at_start(app); });
    // 29.
    start_claude_account_repair(app, *state);
  }
  // 30.
  apply_outbound_proxy(*state);
  if (full) {
    // 31.-32.
    mode_startup_task(app, s.background);
    prepare_main_window(app, *s.settings);
  }
  logging::flush();
  return std::nullopt;
}

}  // namespace vellmar::app
