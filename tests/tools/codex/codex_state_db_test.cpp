#include "tools/codex/codex_state_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

// A state database holding `ours` threads of provider "p" and one of another provider; `wal` leaves it in
// WAL mode, as Codex does.
void make_state_db(const sfs::path& path, int ours, bool wal = false) {
  sfs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = wal ? "PRAGMA journal_mode=WAL;" : "";
  sql += "CREATE TABLE threads (id INTEGER PRIMARY KEY, model_provider TEXT);"
         "INSERT INTO threads (model_provider) VALUES ('other');";
  for (int i = 0; i < ours; ++i) sql += "INSERT INTO threads (model_provider) VALUES ('p');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::vector<std::string> files_under(const sfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(sfs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CodexStateDb, CandidatePaths) {
  TempHome home;
  const sfs::path codex = home / ".codex";
  ScopedEnv env("CODEX_SQLITE_HOME", " /env/db ");
  struct Case {
    const char* name;
    std::string config;
    std::vector<sfs::path> expected;
  } cases[] = {
      {"tilde sqlite_home wins over the environment", "sqlite_home = \"~/data\"\n",
       {codex / "state_5.sqlite", home / "data" / "state_5.sqlite"}},
      {"sqlite_home equal to the Codex home", "sqlite_home = \"" + codex.string() + "/\"\n", {codex / "state_5.sqlite"}},
      {"a number falls back to the environment", "sqlite_home = 3\n", {codex / "state_5.sqlite", "/env/db/state_5.sqlite"}},
      {"a blank string falls back too", "sqlite_home = \"  \"\n", {codex / "state_5.sqlite", "/env/db/state_5.sqlite"}},
      {"so does a text that is not TOML", "sqlite_home = \n", {codex / "state_5.sqlite", "/env/db/state_5.sqlite"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codex_state_db_paths(codex, c.config), c.expected);
  }
  ScopedEnv blank("CODEX_SQLITE_HOME", "  ");
  EXPECT_EQ(codex_state_db_paths(codex, ""), std::vector<sfs::path>{codex / "state_5.sqlite"});
}

TEST(CodexStateDb, CountsThreadsOverEveryDatabase) {
  TempHome home;
  ScopedEnv env("CODEX_SQLITE_HOME", nullptr);
  const sfs::path codex = home / ".codex";
  const std::string config = "sqlite_home = \"~/data\"\n";
  make_state_db(codex / "state_5.sqlite", 3, true);
  make_state_db(home / "data" / "state_5.sqlite", 4);
  EXPECT_EQ(codex_state_db_count_threads(codex, config, "p"), 7u);
  EXPECT_EQ(codex_state_db_count_threads(codex, config, "nobody"), 0u);

  // A database without the table is skipped, not an error.
  write_file(home / "data" / "state_5.sqlite", "");
  EXPECT_EQ(codex_state_db_count_threads(codex, config, "p"), 3u);
}

TEST(CodexStateDb, NoDatabaseNoCountAndNothingCreated) {
  TempHome home;
  ScopedEnv env("CODEX_SQLITE_HOME", (home / "env").c_str());
  sfs::create_directories(home / "env");
  const sfs::path codex = home / ".codex";
  sfs::create_directories(codex);
  EXPECT_EQ(codex_state_db_count_threads(codex, "", "p"), std::nullopt);
  EXPECT_EQ(codex_state_db_count_threads(codex, "sqlite_home = \"~/elsewhere\"\n", "p"), std::nullopt);
  EXPECT_TRUE(files_under(home.path()).empty());
  EXPECT_FALSE(sfs::exists(home / "elsewhere"));
}

TEST(CodexStateDb, WslPathsAreRefusedWithOneWarning) {
  vellmar::testing::LogCapture log;
  EXPECT_TRUE(codex_state_db_allowed("/home/u/.codex/state_5.sqlite"));
  EXPECT_FALSE(codex_state_db_allowed("\\\\wsl$\\Ubuntu\\home\\u\\.codex\\state_5.sqlite"));
  EXPECT_FALSE(codex_state_db_allowed("\\\\WSL.localhost\\Ubuntu\\state_5.sqlite"));
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_EQ(log.warnings()[0],
            "Skipping Codex state DB on a WSL path (Windows cannot lock it): \\\\wsl$\\Ubuntu\\home\\u\\.codex\\state_5.sqlite");
}

TEST(CodexRolloutFile, CompressedNames) {
  struct Case {
    const char* path;
    bool compressed;
  } cases[] = {
      {"/s/rollout-1.jsonl.zst", true}, {"rollout.jsonl", false},     {"/s/rollout.zst", false},
      {"/s/ROLLOUT.JSONL.ZST", false},  {"/s/\xff.jsonl.zst", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_compressed_rollout_file(c.path), c.compressed) << c.path;
}

TEST(CodexRolloutFile, RewritesInItsOwnFormatKeepingTheTime) {
  vellmar::testing::TempDir dir;
  const std::string content = "{\"type\":\"session_meta\",\"model_provider\":\"p\"}\n{\"type\":\"x\"}\n";
  const auto old_time = sfs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const char* name : {"r.jsonl.zst", "r.jsonl"}) {
    SCOPED_TRACE(name);
    const sfs::path file = dir / name;
    write_file(file, "old");
    sfs::permissions(file, sfs::perms(0644));
    sfs::last_write_time(file, old_time);

    write_rollout_file(file, content);
    std::string bytes = read_file(file);
    if (is_compressed_rollout_file(file)) {
      ASSERT_EQ(ZSTD_getFrameContentSize(bytes.data(), bytes.size()), content.size());
      std::string plain(content.size(), '\0');
      std::size_t n = ZSTD_decompress(plain.data(), plain.size(), bytes.data(), bytes.size());
      ASSERT_FALSE(ZSTD_isError(n));
      EXPECT_EQ(plain.substr(0, n), content);
    } else {
      EXPECT_EQ(bytes, content);
    }
    EXPECT_EQ(sfs::last_write_time(file), old_time);
    EXPECT_EQ(mode_of(file), 0644u);
  }

  // A new file is made now, owner-only.
  const sfs::path fresh = dir / "sub" / "new.jsonl";
  const auto before = sfs::file_time_type::clock::now() - std::chrono::seconds(5);
  write_rollout_file(fresh, content);
  EXPECT_EQ(read_file(fresh), content);
  EXPECT_GT(sfs::last_write_time(fresh), before);
  EXPECT_EQ(mode_of(fresh), 0600u);
}

}  // namespace
