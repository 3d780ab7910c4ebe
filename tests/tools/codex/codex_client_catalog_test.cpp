// The pure half of the stale Codex client check: generations, staleness, the revision, the process
// listing, the daemon restart's limit and answer.
#include "tools/codex/codex_client_catalog.h"

#include <gtest/gtest.h>

#include "core/hashing.h"
#include "support/helpers.h"

namespace vellmar::tools {
namespace {

TEST(CodexGenerations, SameFingerprintIsNoChangeAndTheHistoryKeeps32) {
  CodexGenerationHistory h;
  EXPECT_TRUE(append_codex_generation(h, "a", 1));
  EXPECT_FALSE(append_codex_generation(h, "a", 2));
  for (int i = 0; i < 32; ++i) append_codex_generation(h, "f" + std::to_string(i), 10 + i);
  ASSERT_EQ(h.size(), 32u);
  EXPECT_EQ(h.front().fingerprint, "f0");  // "a" dropped by the 33rd
  EXPECT_EQ(h.back(), (CodexGeneration{"f31", 41}));
  EXPECT_EQ(parse_codex_generation_history(render_codex_generation_history(h)), h);
  EXPECT_THROW(parse_codex_generation_history(R"([{"fingerprint":"a"}])"), std::exception);
}

TEST(CodexGenerations, ClientsAreJudgedByTheGenerationTheyStartedTwoSecondsInto) {
  const CodexGenerationHistory h{{"old", 1'000}, {"new", 10'000}};
  EXPECT_TRUE(started_on_stale_generation(h, "new", 10'000 + 1'999));   // still judged by "old"
  EXPECT_FALSE(started_on_stale_generation(h, "new", 10'000 + 2'000));  // judged by "new"
  EXPECT_TRUE(started_on_stale_generation(h, "new", 500));              // older than every generation
  EXPECT_FALSE(started_on_stale_generation(h, "none", 500));
  EXPECT_FALSE(started_on_stale_generation({{"x", UINT64_MAX - 1}}, "x", UINT64_MAX));  // the bound saturates

  CodexClientScan scan{.daemon_running = true, .daemon_started_ms = 5'000, .other_client_starts = {20'000}};
  EXPECT_EQ(stale_client_flags(h, "new", scan), std::make_pair(true, false));
  scan.daemon_running = false;
  EXPECT_EQ(stale_client_flags(h, "new", scan), std::nullopt);
}

TEST(CodexGenerations, RevisionAndLoginFingerprintForms) {
  EXPECT_EQ(codex_client_revision_of("none", std::nullopt), "f63e0a0c2559c33c34ae10519d1a6c9b43efb0918b720057c4ce0fe22469c2d1");
  EXPECT_EQ(codex_client_revision_of("c", std::string("l")), hashing::sha256_hex("c\nSome(\"l\")"));
  EXPECT_EQ(codex_login_fingerprint_of(" acct", std::nullopt), hashing::sha256_hex(R"([" acct",null])"));
  EXPECT_EQ(codex_login_fingerprint_of("acct", std::string("sub:u")), hashing::sha256_hex(R"(["acct","sub:u"])"));
  EXPECT_EQ(StaleClients{.daemon = true}.to_json(), J(R"({"daemon":true,"others":false})"));
  EXPECT_EQ((StaleClients{false, true, true, true}.to_json()), J(R"({"daemon":false,"others":true,"auth":true,"unverified":true})"));
}

TEST(CodexProcessListing, FindsAppServerClientsAndTheManagedDaemon) {
  const std::string listing =
      "  101  01:40 /usr/bin/codex app-server\n"                                // other client, 100 s
      "  102 1-00:00:00 /opt/codex -c k=v --verbose app-server --managed-daemon\n"  // the daemon, 1 day
      "  103  00:05 /opt/codex app-server --managed-daemon\n"                   // another managed daemon
      "  104  00:05 /usr/bin/codex app-server proxy\n"                           // management command
      "  105  00:05 /home/u/.codex/plugins/x/codex app-server\n"                // plugin process
      "  106  00:05 /usr/bin/codexx app-server\n"                               // not codex
      "  107  00:05 codex app-server\n"                                         // no path
      "  108  00:05 /usr/bin/codex exec\n"
      "  abc  00:05 /usr/bin/codex app-server\n"
      "  109  5 /usr/bin/codex app-server\n"
      "  +110 10:00 /usr/bin/codex --config a=b app-server\r\n";
  CodexClientScan scan{.unverified = true};
  read_codex_process_listing(listing, 100'000'000, 102u, "/home/u/.codex", scan);
  EXPECT_FALSE(scan.unverified);
  EXPECT_TRUE(scan.daemon_running);
  EXPECT_EQ(scan.daemon_started_ms, 100'000'000 - 86'400'000);
  EXPECT_EQ(scan.other_client_starts, (std::vector<std::uint64_t>{100'000'000 - 100'000, 100'000'000 - 600'000}));

  CodexClientScan early;
  read_codex_process_listing("1 10:00 /bin/codex app-server\n", 1'000, std::nullopt, "/h", early);
  EXPECT_EQ(early.other_client_starts, (std::vector<std::uint64_t>{0}));
}

TEST(CodexDaemonRestart, LimitFromTheGraceSetting) {
  struct Case {
    std::optional<std::string> settings;
    std::uint64_t want;
  };
  const Case cases[] = {{R"({"shutdownGraceSeconds":1000})", 375}, {R"({"shutdownGraceSeconds":30})", 105},
                        {R"({"shutdownGraceSeconds":-5})", 135},   {R"({"shutdownGraceSeconds":2.5})", 135},
                        {"not json", 135},                         {std::nullopt, 135}};
  for (const auto& c : cases) EXPECT_EQ(codex_daemon_restart_limit_secs(c.settings), c.want) << c.settings.value_or("-");

  EXPECT_EQ(parse_codex_daemon_pid(R"({"pid":4294967296,"processStartTime":"1"})"), std::nullopt);
  auto pid = parse_codex_daemon_pid(R"({"pid":42,"processStartTime":"133000000000000000"})");
  ASSERT_TRUE(pid);
  EXPECT_EQ(pid->start_time, 133000000000000000u);
}

TEST(CodexDaemonRestart, AnswerFromTheFirstOutputLineOrTheErrorText) {
  using Answer = std::variant<RestartOutcome, std::string>;
  EXPECT_EQ(interpret_codex_restart(0, "\n  \n{\"status\":\"notRunning\"}\r\n{}", ""), Answer(RestartOutcome::NotRunning));
  EXPECT_EQ(interpret_codex_restart(0, "restarted daemon\n{\"status\":\"notRunning\"}", ""), Answer(RestartOutcome::Restarted));
  EXPECT_EQ(interpret_codex_restart(0, "", ""), Answer(RestartOutcome::Restarted));
  EXPECT_EQ(interpret_codex_restart(1, "", " boom\n"),
            Answer(std::string("重启 Codex 守护进程失败 (Failed to restart the Codex daemon): boom")));
  EXPECT_EQ(interpret_codex_restart(2, "out text", "  "),
            Answer(std::string("重启 Codex 守护进程失败 (Failed to restart the Codex daemon): out text")));
  EXPECT_EQ(interpret_codex_restart(2, "", ""), Answer(std::string("重启 Codex 守护进程失败 (Failed to restart the Codex daemon)")));
}

}  // namespace
}  // namespace vellmar::tools
