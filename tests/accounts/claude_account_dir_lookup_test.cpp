#include <gtest/gtest.h>

#include "model/app_type.h"
#include "core/error.h"
#include "support/config_dir_override.h"
#include "accounts/claude_account_dir_lookup.h"
#include "accounts/claude_account_store.h"
#include "support/temp_home.h"

namespace vellmar::accounts::claude_account {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

constexpr const char* good_id = "0123456789abcdef0123456789abcdef";

// A data directory with an account store and account directories.
struct AccountRoot {
  TempHome home;
  sfs::path root = home / "data";

  void add(const std::string& key, const std::string& local_id, bool make_dir = true) {
    StoreFile store = load_claude_account_store(root);
    store.accounts_[key].local_id_ = local_id;
    save_claude_account_store(root, store);
    if (make_dir) sfs::create_directories(config_dir(local_id));
  }
  sfs::path config_dir(const std::string& local_id) const { return root / "claude-accounts" / local_id / "config"; }
};

// Sets a Claude Code directory override for the test's life.
struct ClaudeDirOverride : testing::ScopedConfigDirOverrides {
  explicit ClaudeDirOverride(std::string dir) : ScopedConfigDirOverrides(model::AppType::Claude, std::move(dir)) {}
};

TEST(ClaudeAccountDirLookup, FindsOnlyValidExistingAccountDirs) {
  AccountRoot r;
  r.add("good", good_id);
  r.add("upper", "0123456789ABCDEF0123456789abcdef");
  r.add("short", "0123456789abcdef0123456789abcde");
  r.add("dotdot", "..");
  r.add("deleted", "fedcba9876543210fedcba9876543210", false);
  r.add("as-file", "11111111111111111111111111111111", false);
  write_file(r.config_dir("11111111111111111111111111111111"), "not a directory");

  auto lookup = claude_account_dir_lookup(r.root);
  struct Case {
    std::string key;
    std::optional<sfs::path> want;
  };
  const Case cases[] = {
      {"good", r.config_dir(good_id)},
      {"missing", std::nullopt},
      {"upper", std::nullopt},
      {"short", std::nullopt},
      {"dotdot", std::nullopt},
      {"deleted", std::nullopt},
      {"as-file", std::nullopt},
      {"GOOD", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup->lookup(c.key), c.want) << c.key;
    EXPECT_EQ(find_claude_account_snapshot(r.root, c.key), c.want) << c.key;
  }

  // The lookup keeps no state: an account directory removed later is no longer found.
  sfs::remove_all(r.config_dir(good_id));
  EXPECT_FALSE(ClaudeAccountDirLookup(r.root)("good"));
}

TEST(ClaudeAccountDirLookup, NoStoreOrDamagedStoreGivesNothing) {
  AccountRoot r;
  EXPECT_FALSE(claude_account_dir_lookup(r.root)->lookup("good"));
  sfs::create_directories(r.config_dir(good_id));
  write_file(r.root / "claude_accounts.json", "{ damaged");
  EXPECT_FALSE(claude_account_dir_lookup(r.root)->lookup("good"));
}

TEST(ClaudeAccountDirLookup, RefusesTheConfiguredClaudeDirectory) {
  AccountRoot r;
  r.add("good", good_id);
  ClaudeDirOverride claude_dir(r.config_dir(good_id).string());
  EXPECT_FALSE(claude_account_dir_lookup(r.root)->lookup("good"));
}

TEST(ValidateClaudeAccountDir, Messages) {
  TempHome home;
  const sfs::path data = home / "data";
  const sfs::path root = data / "claude-accounts";
  struct Case {
    sfs::path dir;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {root / good_id / "config", ""},
      {root, ""},  // the account root itself is under the account root
      {"", "账号目录必须是绝对路径: "},
      {"relative/claude-accounts/x", "账号目录必须是绝对路径: relative/claude-accounts/x"},
      {root / ".." / "elsewhere", "账号目录不能包含 `..`: " + (root / ".." / "elsewhere").string()},
      {data / "claude-accounts-other", "账号目录不在 ZQ Varnel 的账号根下: " + (data / "claude-accounts-other").string()},
      {home / ".claude", "账号目录不在 ZQ Varnel 的账号根下: " + (home / ".claude").string()},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      validate_claude_account_dir(data, c.dir);
    } catch (const AppError& e) {
      got = e.display();
    }
    EXPECT_EQ(got, c.want) << c.dir;
  }

  // The default Claude Code directory under the account root (an override pointing there) is refused.
  ClaudeDirOverride claude_dir((root / "shared").string());
  try {
    validate_claude_account_dir(data, root / "shared");
    ADD_FAILURE() << "accepted";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "不能把默认的 Claude 配置目录当作账号目录");
  }
}

}  // namespace
}  // namespace vellmar::accounts::claude_account
