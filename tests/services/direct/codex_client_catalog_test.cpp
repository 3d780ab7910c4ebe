// Stale Codex clients over real files in a temp home: fingerprints from Codex's files, the histories, the
// acknowledgement that stands in for an unseen process table, and a listing that shows the clients.
#include "services/direct/codex_client_catalog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "core/hashing.h"
#include "core/paths.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace vellmar::services::direct {
namespace {

namespace sfs = std::filesystem;

class CodexStaleClients : public ::testing::Test {
 protected:
  testing::TempHome home;
  sfs::path dir = paths::app_data_dir();
  std::uint64_t clock_ms = 1'000'000;
  std::pair<bool, std::uint64_t> daemon{false, 0};
  std::optional<std::string> listing;

  void SetUp() override {
    CodexClientOps ops = default_codex_client_ops();
    ops.now_ms = [this] { return clock_ms; };
    ops.daemon_start = [this] { return daemon; };
    ops.process_listing = [this] { return listing; };
    set_codex_client_ops(std::make_shared<const CodexClientOps>(std::move(ops)));
  }
  void TearDown() override { set_codex_client_ops(nullptr); }

  void use_catalog(std::string_view content) {
    testing::write_file(home / ".codex/config.toml",
                        "model_catalog_json = \"" + (home / ".codex/zq-varnel-model-catalog.json").string() + "\"\n");
    testing::write_file(home / ".codex/zq-varnel-model-catalog.json", content);
  }
  void sign_in(std::string_view account) {
    testing::write_file(home / ".codex/auth.json", fmt::format(R"({{"tokens":{{"account_id":"{}"}}}})", account));
  }
};

TEST_F(CodexStaleClients, NothingInstalledGivesTheEmptyRevisionAndNoNotice) {
  EXPECT_EQ(codex_client_revision(), "f63e0a0c2559c33c34ae10519d1a6c9b43efb0918b720057c4ce0fe22469c2d1");
  EXPECT_EQ(codex_stale_clients(dir, true), std::nullopt);
  // The first unverified check takes the present state as acknowledged.
  EXPECT_EQ(json::parse(testing::read_file(dir / "codex-client-ack.json")), J(R"({"catalog":"none"})"));
}

TEST_F(CodexStaleClients, FingerprintsFollowCodexFiles) {
  use_catalog("[1]");
  EXPECT_EQ(codex_catalog_fingerprint(), hashing::sha256_hex("[1]"));
  testing::write_file(home / ".codex/config.toml", "model_catalog_json = \"/elsewhere/catalog.json\"\n");
  EXPECT_EQ(codex_catalog_fingerprint(), "none");

  sign_in("  ");
  EXPECT_EQ(codex_login_fingerprint(), std::nullopt);
  sign_in("acct");
  EXPECT_EQ(codex_login_fingerprint(), hashing::sha256_hex(R"(["acct",null])"));
  testing::write_file(home / ".codex/config.toml", "cli_auth_credentials_store = \"keyring\"\n");
  EXPECT_EQ(codex_login_fingerprint(), std::nullopt);
}

TEST_F(CodexStaleClients, UnseenClientsRestOnTheAcknowledgement) {
  daemon = {true, 500'000};  // started before any recorded generation
  EXPECT_EQ(codex_stale_clients(dir, true), std::nullopt);  // catalog "none": nothing can be stale

  clock_ms = 2'000'000;
  use_catalog("[1]");
  auto stale = codex_stale_clients(dir, true);
  EXPECT_EQ(stale, (StaleClients{.daemon = true, .others = true, .unverified = true}));
  EXPECT_EQ(codex_stale_clients(dir, false), std::nullopt);  // catalogue changes ignored

  // Acknowledged: only the daemon, known to predate the change, stays stale.
  acknowledge_codex_clients(dir);
  EXPECT_EQ(codex_stale_clients(dir, true), (StaleClients{.daemon = true}));
  auto history = testing::read_file(dir / "codex-catalog-history.json");
  codex_stale_clients(dir, true);
  EXPECT_EQ(testing::read_file(dir / "codex-catalog-history.json"), history);  // same fingerprint: untouched

  // A login change after the acknowledgement concerns the login.
  daemon = {false, 0};
  sign_in("a1");
  EXPECT_EQ(codex_stale_clients(dir, true), std::nullopt);  // fills the acknowledgement's missing login
  clock_ms = 3'000'000;
  sign_in("a2");
  EXPECT_EQ(codex_stale_clients(dir, true), (StaleClients{.others = true, .auth = true, .unverified = true}));
}

TEST_F(CodexStaleClients, AListingShowsWhichClientsStartedBeforeALoginChange) {
  sign_in("a1");
  record_codex_client_generations(dir);
  clock_ms = 2'000'000;
  sign_in("a2");
  record_codex_client_generations(dir);
  // One client started 500 s into the first login, one 1 s after the switch (judged by the older login).
  listing = "7 08:21 /usr/bin/codex app-server\n8 00:01 /usr/bin/codex app-server\n";
  clock_ms = 2'001'000;
  EXPECT_EQ(codex_stale_clients(dir, true), (StaleClients{.others = true, .auth = true}));
  clock_ms = 2'003'000;  // 3 s after the switch: the new login
  listing = "8 00:01 /usr/bin/codex app-server\n";
  EXPECT_EQ(codex_stale_clients(dir, true), std::nullopt);
}

// The default listing reads the system's process table: a codex app-server started before a catalogue
// change is seen, no acknowledgement is consulted.
TEST(CodexClientScanOfTheSystem, SeesARunningAppServerStartedBeforeTheChange) {
  testing::TempHome home;
  set_codex_client_ops(nullptr);
  const sfs::path codex = home / "bin/codex";
  testing::write_file(codex, "#!/bin/sh\nsleep 30; true\n");
  sfs::permissions(codex, sfs::perms::owner_all);
  const std::uint64_t before = codex_client_ops()->now_ms();
  const pid_t server = platform::spawn_detached({codex.string(), "app-server"});
  auto seen = [&] {
    for (std::uint64_t start : scan_codex_clients(*codex_client_ops()).other_client_starts)
      if (start + 2000 >= before && start <= codex_client_ops()->now_ms()) return true;
    return false;
  };
  bool found = false;
  for (int i = 0; i < 100 && !(found = seen()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(found);
  EXPECT_FALSE(scan_codex_clients(*codex_client_ops()).unverified);

  // A catalogue written after the start makes it stale; the acknowledgement file is not involved.
  testing::write_file(home / ".codex/config.toml",
                      "model_catalog_json = \"" + (home / ".codex/zq-varnel-model-catalog.json").string() + "\"\n");
  testing::write_file(home / ".codex/zq-varnel-model-catalog.json", "[1]");
  record_codex_client_generations(paths::app_data_dir());
  std::optional<StaleClients> stale = codex_stale_clients(paths::app_data_dir(), true);
  ::kill(server, SIGKILL);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->others);
  EXPECT_FALSE(stale->unverified);
  EXPECT_FALSE(sfs::exists(paths::app_data_dir() / "codex-client-ack.json"));
}

}  // namespace
}  // namespace vellmar::services::direct
