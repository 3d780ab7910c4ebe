#include "app/startup_dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "platform/dialogs.h"

namespace vellmar::app {

namespace {

// A variable counts as set only when its value is valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

bool is_chinese_locale(const std::optional<std::string>& lang, const std::optional<std::string>& lc_all,
                       const std::optional<std::string>& lc_messages) {
  const std::optional<std::string>* chosen = lang ? &lang : lc_all ? &lc_all : &lc_messages;
  if (!*chosen) return false;
  std::string_view value = **chosen;
  std::string_view language = value.substr(0, value.find_first_of("-_.@"));
  return language.size() == 2 && text::iequals_ascii(language, "zh");
}

bool is_chinese_locale() {
  return is_chinese_locale(env_text("LANG"), env_text("LC_ALL"), env_text("LC_MESSAGES"));
}

DialogText legacy_migration_dialog(std::string_view error_text, bool chinese) {
  if (chinese) {
    return {"配置迁移失败",
            fmt::format("从旧版本迁移配置时发生错误：\n\n{}\n\n您的数据尚未丢失，旧配置文件仍然保留。\n"
                        "可用原版本 Vellmar 打开旧配置并导出备份。\n\n点击「重试」重新尝试迁移\n"
                        "点击「退出」关闭程序（可回退版本后重新打开）",
                        error_text)};
  }
  return {"Migration Failed",
          fmt::format("An error occurred while migrating configuration:\n\n{}\n\nYour data is NOT lost - the old "
                      "config file is still preserved.\nUse the previous version of Vellmar to open the old "
                      "configuration and export a backup.\n\nClick 'Retry' to attempt migration again\nClick "
                      "'Exit' to close the program",
                      error_text)};
}

DialogText database_init_dialog(std::string_view error_text, std::string_view db_path, bool chinese) {
  if (chinese) {
    return {"数据库初始化失败",
            fmt::format("初始化数据库或迁移数据库结构时发生错误：\n\n{}\n\n数据库文件路径：\n{}\n\n"
                        "您的数据尚未丢失，应用不会自动删除数据库文件。\n"
                        "常见原因包括：数据库版本过新、文件损坏、权限不足、磁盘空间不足等。\n\n"
                        "建议：\n1) 先备份整个配置目录（包含 zq-varnel.db）\n"
                        "2) 如果提示“数据库版本过新”，请升级到更新版本\n"
                        "3) 如果刚升级出现异常，可回退旧版本导出/备份后再升级\n\n"
                        "点击「重试」重新尝试初始化\n点击「退出」关闭程序",
                        error_text, db_path)};
  }
  return {"Database Initialization Failed",
          fmt::format("An error occurred while initializing or migrating the database:\n\n{}\n\nDatabase file "
                      "path:\n{}\n\nYour data is NOT lost - the app will not delete the database "
                      "automatically.\nCommon causes include: newer database version, corrupted file, "
                      "permission issues, or low disk space.\n\nSuggestions:\n1) Back up the entire config "
                      "directory (including zq-varnel.db)\n2) If you see “database version is newer”, please "
                      "upgrade Vellmar\n3) If this happened right after upgrading, consider rolling back to "
                      "export/backup then upgrade again\n\nClick 'Retry' to attempt initialization again\n"
                      "Click 'Exit' to close the program",
                      error_text, db_path)};
}

bool ask_retry_or_exit(const std::string& title, const std::string& message) {
  auto& d = platform::dialogs();
  bool scripted = dynamic_cast<platform::ScriptedDialogs*>(&d) != nullptr;
  bool retry = d.ask_retry_exit(title, message) == platform::RetryExit::Retry;
  if (scripted) {
    std::fprintf(stderr, "vellmar: %s\n%s\n[%s]\n", title.c_str(), message.c_str(), retry ? "Retry" : "Exit");
    std::fflush(stderr);
  }
  return retry;
}

void queue_dialog_answers_from_env() {
  const char* v = std::getenv(dialog_answers_env);
  if (!v) return;
  auto* scripted = dynamic_cast<platform::ScriptedDialogs*>(&platform::dialogs());
  if (!scripted) return;
  std::string_view rest = v;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string word = text::to_lower_ascii(text::trim(rest.substr(0, comma)));
    if (word == "retry") scripted->push_retry_exit(platform::RetryExit::Retry);
    else if (word == "exit") scripted->push_retry_exit(platform::RetryExit::Exit);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
}

}  // namespace vellmar::app
