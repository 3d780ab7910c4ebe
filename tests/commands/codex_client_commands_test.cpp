// The Codex client commands through the dispatcher: the acknowledgement and its failed write, and the
// daemon restart run against a fake codex on PATH.
#include "commands/codex_client_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include "app/app.h"
#include "app/context.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/paths.h"
#include "services/direct/codex_client_catalog.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::commands {
namespace {

namespace bj = boost::json;
namespace sfs = std::filesystem;

class CodexClientCommands : public ::testing::Test {
 protected:
  testing::TempHome home;
  app::App application{app::build_app_context(), paths::get_app_config_dir(),
                       app::AppOptions{.async_threads = 1, .blocking_threads = 1}};

  void SetUp() override { register_codex_client_commands(application); }
  void TearDown() override { services::direct::set_codex_client_ops(nullptr); }

  std::pair<bool, bj::value> call(std::string name) {
    auto promise = std::make_shared<std::promise<std::pair<bool, bj::value>>>();
    auto future = promise->get_future();
    Invocation inv{.command = std::move(name),
                   .payload = bj::object(),
                   .responder = Responder([promise](bool ok, bj::value v) { promise->set_value({ok, std::move(v)}); })};
    EXPECT_TRUE(application.dispatcher().dispatch(std::move(inv)));
    return future.get();
  }

  // A codex on PATH that runs `body` as a shell script and notes its CODEX_HOME.
  sfs::path fake_codex(std::string_view body) {
    sfs::path bin = home / "bin";
    sfs::create_directories(bin);
    testing::write_file(bin / "codex",
                        "#!/bin/sh\necho \"$CODEX_HOME $*\" > \"" + (home / "codex-args").string() + "\"\n" + std::string(body));
    ::chmod((bin / "codex").c_str(), 0755);
    return bin;
  }
  void daemon_running(bool running) {
    auto ops = services::direct::default_codex_client_ops();
    ops.process_listing = [] { return std::optional<std::string>(); };  // the daemon's own record decides
    ops.daemon_start = [running] { return std::make_pair(running, std::uint64_t{1}); };
    services::direct::set_codex_client_ops(std::make_shared<const services::direct::CodexClientOps>(std::move(ops)));
  }
};

TEST_F(CodexClientCommands, AcknowledgeWritesTheCurrentStateOrAnswersTheWriteError) {
  auto [ok, value] = call("acknowledge_codex_stale_clients");
  ASSERT_TRUE(ok) << json::to_compact(value);
  EXPECT_TRUE(value.is_null());
  EXPECT_EQ(json::parse(testing::read_file(paths::app_data_dir() / "codex-client-ack.json")), json::parse(R"({"catalog":"none"})"));

  // The file's place is taken by a folder: the write fails and the call says so.
  sfs::remove(paths::app_data_dir() / "codex-client-ack.json");
  sfs::create_directories(paths::app_data_dir() / "codex-client-ack.json" / "x");
  auto [failed_ok, error] = call("acknowledge_codex_stale_clients");
  EXPECT_FALSE(failed_ok);
  EXPECT_TRUE(error.is_string() && !error.as_string().empty()) << json::to_compact(error);
}

TEST_F(CodexClientCommands, RestartRunsCodexOnlyWhileTheDaemonRuns) {
  sfs::path bin = fake_codex("echo '{\"status\":\"notRunning\"}'\n");
  testing::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());

  daemon_running(false);
  EXPECT_EQ(call("restart_codex_app_server_daemon"), std::make_pair(true, bj::value("notRunning")));
  EXPECT_FALSE(sfs::exists(home / "codex-args"));  // nothing was run

  daemon_running(true);
  EXPECT_EQ(call("restart_codex_app_server_daemon"), std::make_pair(true, bj::value("notRunning")));
  EXPECT_EQ(testing::read_file(home / "codex-args"), (home / ".codex").string() + " app-server daemon restart\n");

  fake_codex("echo 'daemon restarted'\n");
  EXPECT_EQ(call("restart_codex_app_server_daemon"), std::make_pair(true, bj::value("restarted")));

  fake_codex("echo boom >&2\nexit 1\n");
  EXPECT_EQ(call("restart_codex_app_server_daemon"),
            std::make_pair(false, bj::value("重启 Codex 守护进程失败 (Failed to restart the Codex daemon): boom")));
}

}  // namespace
}  // namespace vellmar::commands
