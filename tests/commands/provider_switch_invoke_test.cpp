// The provider switch as `vellmar invoke switch_provider` runs it, against real tool files in a temporary
// home: the owned values change, everything else in the files stays byte for byte.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/controller.h"
#include "mode/state.h"
#include "model/provider.h"
#include "support/helpers.h"
#include "support/provider_fixture.h"
#include "support/run_vellmar.h"
#include "support/temp_home.h"
#include "tools/claude/claude_dirs.h"
#include "tools/codex/codex_dirs.h"
#include "tools/gemini/gemini_dirs.h"

namespace vellmar::commands {
namespace {

using vellmar::testing::stored_provider;

namespace sfs = std::filesystem;
using model::AppType;
using testing::read_file;
using testing::RunResult;
using testing::TempHome;
using testing::write_file;

// The last line of a failed run's error output: the answer, after any log lines.
std::string psi_answer(const RunResult& r) {
  std::string text = r.err;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

RunResult psi_switch(const TempHome& home, std::string_view app, std::string_view id) {
  const std::string args = R"({"app":")" + std::string(app) + R"(","id":")" + std::string(id) + R"("})";
  return testing::run_vellmar({"invoke", "switch_provider", args}, home.path());
}

database::Database psi_open_db() { return database::Database::init(paths::get_app_config_dir() / "zq-varnel.db"); }

// Stores the providers and makes the first one current.
void psi_seed(AppType app, const std::vector<model::Provider>& providers) {
  const database::Database db = psi_open_db();
  const database::ProviderTable table(db);
  for (const model::Provider& p : providers) table.save_provider(app, p);
  table.set_current_provider(app, providers.front().id_);
}

std::optional<std::string> psi_current(AppType app) {
  const database::Database db = psi_open_db();
  return database::get_effective_current_provider(db, app);
}

TEST(ProviderSwitchInvoke, ClaudeTakesTheNewEnvValuesAndKeepsTheRestOfSettings) {
  TempHome home;
  psi_seed(AppType::Claude,
           {stored_provider("p1", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "tok-1", "ANTHROPIC_BASE_URL": "https://one.example"}})"),
            stored_provider("p2", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "tok-2", "ANTHROPIC_BASE_URL": "https://two.example"}})")});
  const std::string before =
      "{\n"
      "  \"env\": {\n"
      "    \"ANTHROPIC_AUTH_TOKEN\": \"tok-1\",\n"
      "    \"HTTP_PROXY\": \"http://127.0.0.1:8080\",\n"
      "    \"ANTHROPIC_BASE_URL\": \"https://one.example\"\n"
      "  },\n"
      "  \"permissions\": {\n"
      "    \"allow\": [\n"
      "      \"Bash(ls)\"\n"
      "    ]\n"
      "  },\n"
      "  \"theme\": \"dark\"\n"
      "}\n";
  write_file(tools::get_claude_settings_path(), before);

  const RunResult r = psi_switch(home, "claude", "p2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"warnings\":[]}\n");

  std::string expected = before;
  expected.replace(expected.find("tok-1"), 5, "tok-2");
  expected.replace(expected.find("https://one.example"), 19, "https://two.example");
  EXPECT_EQ(read_file(tools::get_claude_settings_path()), expected);
  EXPECT_EQ(psi_current(AppType::Claude), "p2");
}

TEST(ProviderSwitchInvoke, GeminiKeepsOtherEnvLinesCommentsAndLineEnds) {
  TempHome home;
  psi_seed(AppType::Gemini,
           {stored_provider("p1", R"({"env": {"GEMINI_API_KEY": "key-1", "GOOGLE_GEMINI_BASE_URL": "https://one.example"}})"),
            stored_provider("p2", R"({"env": {"GEMINI_API_KEY": "key-2", "GOOGLE_GEMINI_BASE_URL": "https://two.example"}})")});
  const sfs::path env = tools::get_gemini_env_path();
  write_file(env,
             "# my gemini keys\r\nGEMINI_API_KEY=key-1\r\nFOO=bar\r\n\r\n# endpoint\r\n"
             "GOOGLE_GEMINI_BASE_URL=https://one.example\r\n");

  const RunResult r = psi_switch(home, "gemini", "p2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"warnings\":[]}\n");
  EXPECT_EQ(read_file(env),
            "# my gemini keys\r\nGEMINI_API_KEY=key-2\r\nFOO=bar\r\n\r\n# endpoint\r\n"
            "GOOGLE_GEMINI_BASE_URL=https://two.example\r\n");
  EXPECT_EQ(psi_current(AppType::Gemini), "p2");
}

constexpr std::string_view PSI_CODEX_USER_HEAD = "# my codex setup\napproval_policy = \"never\" # keep me\n";
constexpr std::string_view PSI_CODEX_USER_TABLES =
    "[tui]\n# the user's own table\ntheme = \"light\"\n\n[mcp_servers.fs]\ncommand = \"npx\"\nargs = [\"-y\", \"fs\"]\n";

void psi_seed_codex() {
  psi_seed(AppType::Codex,
           {stored_provider("p1", R"({"auth": {"OPENAI_API_KEY": "sk-1"}, "config": "model_provider = \"openai\"\nmodel = \"gpt-a\"\n"})"),
            stored_provider("p2", R"({"auth": {"OPENAI_API_KEY": "sk-2"}, "config": "model_provider = \"custom\"\nmodel = \"gpt-b\"\n\n[model_providers.custom]\nname = \"Two\"\nbase_url = \"https://two.example/v1\"\nwire_api = \"responses\"\n"})")});
  write_file(tools::get_codex_config_path(), std::string(PSI_CODEX_USER_HEAD) + "model_provider = \"openai\"\nmodel = \"gpt-a\"\n\n" +
                                                 std::string(PSI_CODEX_USER_TABLES));
  write_file(tools::get_codex_config_dir() / "auth.json", R"({"OPENAI_API_KEY": "sk-1"})");
}

void psi_make_state_db(const sfs::path& path, int openai_threads) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  std::string sql = "CREATE TABLE threads (id TEXT PRIMARY KEY, model_provider TEXT);"
                    "INSERT INTO threads VALUES ('other', 'custom');";
  for (int i = 0; i < openai_threads; ++i) sql += "INSERT INTO threads VALUES ('t" + std::to_string(i) + "', 'openai');";
  ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

TEST(ProviderSwitchInvoke, CodexTakesTheProviderTablesAndKeepsTheUserParts) {
  TempHome home;
  psi_seed_codex();

  const RunResult r = psi_switch(home, "codex", "p2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"warnings\":[]}\n");
  // the owned keys change in place and the provider's table is appended; comments, the user's keys and
  // tables, the MCP servers and the blank lines stay as they were
  EXPECT_EQ(read_file(tools::get_codex_config_path()),
            std::string(PSI_CODEX_USER_HEAD) + "model_provider = \"custom\"\nmodel = \"gpt-b\"\n\n" +
                std::string(PSI_CODEX_USER_TABLES) +
                "\n[model_providers.custom]\nname = \"Two\"\nbase_url = \"https://two.example/v1\"\n"
                "wire_api = \"responses\"\nexperimental_bearer_token = \"sk-2\"\nrequires_openai_auth = false\n");
  EXPECT_EQ(psi_current(AppType::Codex), "p2");
}

TEST(ProviderSwitchInvoke, CodexFromOpenaiToCustomReportsTheThreadsLeftBehind) {
  TempHome home;
  psi_seed_codex();
  psi_make_state_db(tools::get_codex_config_dir() / "state_5.sqlite", 3);

  const RunResult r = psi_switch(home, "codex", "p2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"warnings\":[],\"codexHistorySplit\":{\"previousBucket\":\"openai\",\"currentBucket\":\"custom\","
            "\"lockedThreads\":3}}\n");

  // from "custom" to a provider of its own: no notice
  {
    const database::Database db = psi_open_db();
    database::ProviderTable(db).save_provider(
        AppType::Codex,
        stored_provider("p3", R"({"auth": {"OPENAI_API_KEY": "sk-3"}, "config": "model_provider = \"acme\"\nmodel = \"gpt-c\"\n\n[model_providers.acme]\nname = \"Acme\"\nbase_url = \"https://acme.example/v1\"\nwire_api = \"responses\"\n"})"));
  }
  const RunResult next = psi_switch(home, "codex", "p3");
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.out, "{\"warnings\":[]}\n");
}

TEST(ProviderSwitchInvoke, RoutedClaudeRefusesAnOfficialProviderAndChangesNothing) {
  TempHome home;
  psi_seed(AppType::Claude, {stored_provider("p1", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "tok-1"}})"),
                             stored_provider("claude-official", R"({"env": {}})", "official")});
  {
    const database::Database db = psi_open_db();
    mode::ModeState routed;
    routed.mode_ = mode::Mode::Proxy;
    routed.attached_ = true;
    routed.proxy_route_ = "p1";
    mode::run_app_mode_operation(db, AppType::Claude, mode::pending_target_for_state(routed));
  }
  const std::string settings = "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"PROXY_MANAGED\"\n  }\n}\n";
  write_file(tools::get_claude_settings_path(), settings);
  const sfs::path live_state = mode::live_state_path(paths::app_data_dir());
  const std::string state_before = read_file(live_state);

  const RunResult r = psi_switch(home, "claude", "claude-official");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(psi_answer(r),
            "路由模式下不能切换到官方供应商，使用代理访问官方 API 可能导致账号被封禁。请先退出路由模式，或选择第三方供应商。 "
            "(Cannot switch to an official provider in routing mode. Using a proxy with official APIs may cause account "
            "bans.)");
  EXPECT_EQ(read_file(tools::get_claude_settings_path()), settings);
  EXPECT_EQ(read_file(live_state), state_before);
  EXPECT_EQ(psi_current(AppType::Claude), "p1");
}

TEST(ProviderSwitchInvoke, ArgumentAndLookupErrorsAnswerTheirText) {
  TempHome home;
  RunResult r = testing::run_vellmar({"invoke", "switch_provider", R"({"app":"foo","id":"x"})"}, home.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(psi_answer(r).rfind("不支持的应用标识: 'foo'", 0), 0u) << r.err;

  r = psi_switch(home, "opencode", "ghost");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(psi_answer(r), "供应商 ghost 不存在");
}

}  // namespace
}  // namespace vellmar::commands
