#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

#include "core/atomic_write.h"
#include "core/error.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace sfs = std::filesystem;
using vellmar::AppError;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempDir;
using vellmar::testing::write_file;
namespace fs = vellmar::fs;

namespace {

// Directory entries other than the given names (leftover temporary files show up here).
std::set<std::string> entries(const sfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : sfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

template <class F>
AppError expect_app_error(F&& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no AppError thrown";
  return AppError::message("none");
}

}  // namespace

TEST(AtomicWrite, CreatesMissingParentsAndReplacesContent) {
  TempDir dir;
  sfs::path target = dir / "a/b/c/config.json";
  fs::atomic_write(target, "first");
  EXPECT_EQ(read_file(target), "first");
  fs::atomic_write(target, "second, longer content");
  EXPECT_EQ(read_file(target), "second, longer content");
  fs::atomic_write(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(entries(dir / "a/b/c"), std::set<std::string>{"config.json"});
}

TEST(AtomicWrite, ModesNeverWiden) {
  TempDir dir;
  fs::atomic_write(dir / "plain", "x");
  EXPECT_EQ(mode_of(dir / "plain"), 0644u);

  fs::atomic_write(dir / "secret", "token", 0600);
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);
  fs::atomic_write(dir / "secret", "token2");  // a rewrite without a mode keeps 0600
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);

  write_file(dir / "group", "x");
  ::chmod((dir / "group").c_str(), 0640);
  fs::atomic_write(dir / "group", "y", 0600);  // the target's own mode wins
  EXPECT_EQ(mode_of(dir / "group"), 0640u);

  // The target appears (narrow) between preparing and persisting: the narrower mode is taken.
  fs::PreparedTempFile prepared = fs::write_temp_file(dir / "late", "data");
  EXPECT_EQ(mode_of(prepared.temp_path()), 0644u);
  write_file(dir / "late", "old");
  ::chmod((dir / "late").c_str(), 0600);
  fs::persist_temp_file(std::move(prepared));
  EXPECT_EQ(read_file(dir / "late"), "data");
  EXPECT_EQ(mode_of(dir / "late"), 0600u);

  // Folders made for an owner-only file are owner-only; existing ones are left alone.
  sfs::create_directories(dir / "keys");
  ::chmod((dir / "keys").c_str(), 0755);
  fs::atomic_write(dir / "keys/a/b/token.json", "t", 0600);
  EXPECT_EQ(mode_of(dir / "keys"), 0755u);
  EXPECT_EQ(mode_of(dir / "keys/a"), 0700u);
  EXPECT_EQ(mode_of(dir / "keys/a/b"), 0700u);
}

TEST(AtomicWrite, TemporaryNamesAndOwnership) {
  TempDir dir;
  sfs::path target = dir / "t.json";
  // "{name}.tmp.{pid}.{nanoseconds}.{counter}"
  auto is_temp_name = [](const std::string& name) {
    std::string prefix = "t.json.tmp." + std::to_string(::getpid()) + ".";
    if (name.rfind(prefix, 0) != 0) return false;
    std::string rest = name.substr(prefix.size());
    auto dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size()) return false;
    return rest.find_first_not_of("0123456789.") == std::string::npos && rest.find('.', dot + 1) == std::string::npos;
  };
  {
    fs::PreparedTempFile prepared = fs::write_temp_file(target, "abc", 0600, true);
    EXPECT_TRUE(is_temp_name(prepared.temp_path().filename().string()))
        << prepared.temp_path();
    EXPECT_EQ(prepared.temp_path().parent_path(), dir.path());
    EXPECT_EQ(read_file(prepared.temp_path()), "abc");
    EXPECT_EQ(mode_of(prepared.temp_path()), 0600u);
    EXPECT_FALSE(sfs::exists(target));
  }
  // Dropped without persisting: the temporary file is gone.
  EXPECT_TRUE(entries(dir.path()).empty());

  // Released: it stays until the later replace commits it.
  auto [temp, resolved] = fs::write_temp_file(target, "staged").release();
  EXPECT_TRUE(sfs::exists(temp));
  fs::replace_file_with_retry(temp, resolved);
  EXPECT_EQ(read_file(target), "staged");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"t.json"});
}

// A process id that belonged to a child which has exited and been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(AtomicWrite, RemovesOnlyItsOwnStaleTemporariesOfTheTarget) {
  TempDir dir;
  TempDir outside;
  sfs::path target = dir / "t.json";
  std::string dead = std::to_string(dead_pid());
  std::string self = std::to_string(::getpid());
  write_file(outside / "precious", "keep");

  const std::set<std::string> stale = {"t.json.tmp." + dead + ".1700000000000000000.0",
                                       "t.json.tmp." + dead + ".5.17"};
  const std::set<std::string> kept = {
      "t.json.tmp." + self + ".1.2",             // a live process's (our own) temporary
      "u.json.tmp." + dead + ".1.2",             // another file's temporary
      "t.json.tmp." + dead + ".1",               // not our pattern
      "t.json.tmp." + dead + ".1.2.bak",         // not our pattern
      "t.json.tmp.x" + dead + ".1.2",            // not a process id
      "t.json.tmp." + dead + "..2",              // empty field
      "xt.json.tmp." + dead + ".1.2",            // longer target name
      "t.json.tmp." + dead + ".3.4.dir",         // placeholder, replaced by a directory below
  };
  for (const auto& name : stale) write_file(dir / name, "left over");
  for (const auto& name : kept) write_file(dir / name, "other");
  sfs::remove(dir / ("t.json.tmp." + dead + ".3.4.dir"));
  sfs::create_directory(dir / ("t.json.tmp." + dead + ".3.4"));
  // A link with our pattern is neither followed nor removed.
  sfs::create_symlink(outside / "precious", dir / ("t.json.tmp." + dead + ".6.7"));

  fs::atomic_write(target, "new");

  std::set<std::string> expected = kept;
  expected.erase("t.json.tmp." + dead + ".3.4.dir");
  expected.insert("t.json.tmp." + dead + ".3.4");
  expected.insert("t.json.tmp." + dead + ".6.7");
  expected.insert("t.json");
  EXPECT_EQ(entries(dir.path()), expected);
  EXPECT_EQ(read_file(outside / "precious"), "keep");
  EXPECT_EQ(read_file(target), "new");
}

TEST(AtomicWrite, ConcurrentWritersUseDistinctTemporaryNames) {
  TempDir dir;
  sfs::path target = dir / "shared.json";
  constexpr int threads = 8, per_thread = 20;
  std::vector<std::vector<std::string>> names(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        std::string content = "writer " + std::to_string(t) + " round " + std::to_string(i);
        fs::PreparedTempFile f = fs::write_temp_file(target, content);
        names[t].push_back(f.temp_path().filename().string());
        fs::persist_temp_file(std::move(f));
      }
    });
  }
  for (auto& th : pool) th.join();
  std::set<std::string> unique;
  for (const auto& v : names) unique.insert(v.begin(), v.end());
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(read_file(target).rfind("writer ", 0), 0u);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"shared.json"});
}

TEST(AtomicWrite, WritesThroughAbsoluteAndDanglingLinks) {
  TempDir dir;
  write_file(dir / "real/config.json", "old");
  sfs::create_symlink(dir / "real/config.json", dir / "link.json");
  fs::atomic_write(dir / "link.json", "new");
  EXPECT_TRUE(sfs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "real/config.json"), "new");

  // A link whose destination does not exist yet: the destination is created, the link kept.
  sfs::create_symlink(dir / "elsewhere/made.json", dir / "dangling.json");
  fs::atomic_write(dir / "dangling.json", "made");
  EXPECT_TRUE(sfs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(read_file(dir / "elsewhere/made.json"), "made");
}

TEST(AtomicWrite, RelativeLinkWithDotDotResolvesAgainstCanonicalDirectory) {
  TempDir dir;
  // "via" is a link to deep/x, so the link's directory is really deep/x; "../data" from there is
  // deep/data, not the lexical dir/data.
  sfs::create_directories(dir / "deep/x");
  sfs::create_symlink(dir / "deep/x", dir / "via");
  write_file(dir / "deep/data/t.json", "old");
  sfs::create_symlink("../data/t.json", dir / "deep/x/link.json");
  EXPECT_EQ(fs::resolve_write_target(dir / "via/link.json"), dir / "deep/data/t.json");
  fs::atomic_write(dir / "via/link.json", "new");
  EXPECT_EQ(read_file(dir / "deep/data/t.json"), "new");
  EXPECT_FALSE(sfs::exists(dir / "data"));
  EXPECT_TRUE(sfs::is_symlink(dir / "deep/x/link.json"));

  // Without "..", the destination is joined to the link's directory as given.
  sfs::create_symlink("sub/file.json", dir / "plain-link.json");
  EXPECT_EQ(fs::resolve_write_target(dir / "plain-link.json"), dir / "sub/file.json");
}

TEST(AtomicWrite, LinkChainLimit) {
  TempDir dir;
  auto make_chain = [&](const std::string& prefix, int links) {
    for (int i = 0; i < links; ++i) {
      sfs::path next = i + 1 < links ? sfs::path(prefix + std::to_string(i + 1)) : sfs::path(prefix + "end.json");
      sfs::create_symlink(next, dir / (prefix + std::to_string(i)));
    }
    return dir / (prefix + "0");
  };
  {
    LogCapture log;
    sfs::path head = make_chain("a", 39);
    fs::atomic_write(head, "followed");
    EXPECT_EQ(read_file(dir / "aend.json"), "followed");
    EXPECT_TRUE(sfs::is_symlink(head));
    EXPECT_TRUE(log.warnings().empty());
  }
  {
    LogCapture log;
    sfs::path head = make_chain("b", 40);
    fs::atomic_write(head, "refused");
    EXPECT_FALSE(sfs::exists(dir / "bend.json"));
    EXPECT_FALSE(sfs::is_symlink(head));
    EXPECT_EQ(read_file(head), "refused");
    // Both halves of the write resolve the target, each with its warning.
    ASSERT_FALSE(log.warnings().empty());
    for (const auto& w : log.warnings()) EXPECT_EQ(w, "软链接层数过多，按原路径写入: " + head.string());
  }
  {
    LogCapture log;
    sfs::create_symlink("self", dir / "self");
    fs::atomic_write(dir / "self", "loop");
    EXPECT_FALSE(sfs::is_symlink(dir / "self"));
    EXPECT_EQ(read_file(dir / "self"), "loop");
    EXPECT_FALSE(log.warnings().empty());
  }
}

TEST(AtomicWrite, FailuresLeaveTargetUntouched) {
  TempDir dir;
  // Invalid targets: nothing is created.
  AppError root = expect_app_error([] { fs::atomic_write("/", "x"); });
  EXPECT_EQ(root.display(), "配置错误: 无效的路径");
  AppError dotdot = expect_app_error([&] { fs::atomic_write(dir / "new/sub/..", "x"); });
  EXPECT_EQ(dotdot.display(), "配置错误: 无效的文件名");
  EXPECT_TRUE(entries(dir.path()).empty());

  // The parent cannot be created (a file is in the way): Io on the parent.
  write_file(dir / "blocker", "keep");
  AppError parent = expect_app_error([&] { fs::atomic_write(dir / "blocker/inner/t.json", "x"); });
  EXPECT_EQ(parent.kind(), AppError::Kind::Io);
  EXPECT_EQ(parent.text(), (dir / "blocker/inner").string());
  EXPECT_EQ(read_file(dir / "blocker"), "keep");

  // The temporary file cannot be created (its name is too long): Io on the temporary path.
  std::string long_name(250, 'n');
  AppError temp = expect_app_error([&] { fs::atomic_write(dir / long_name, "x"); });
  EXPECT_EQ(temp.kind(), AppError::Kind::Io);
  EXPECT_NE(temp.text().find(".tmp."), std::string::npos);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"blocker"});

  // Writing fails (file size limit): the temporary file is removed, the target keeps its content.
  write_file(dir / "big.json", "old content");
  {
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    AppError write = expect_app_error([&] { fs::atomic_write(dir / "big.json", std::string(100, 'x')); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(write.kind(), AppError::Kind::Io);
    EXPECT_NE(write.text().find("big.json.tmp."), std::string::npos);
  }
  EXPECT_EQ(read_file(dir / "big.json"), "old content");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"blocker", "big.json"}));

  // Replacing fails (the target is a directory that is not empty): IoContext naming both paths, the
  // temporary file removed, the directory untouched.
  write_file(dir / "occupied/inside", "i");
  fs::PreparedTempFile prepared = fs::write_temp_file(dir / "occupied", "x");
  std::string temp_path = prepared.temp_path().string();
  AppError replace = expect_app_error([&] { fs::persist_temp_file(std::move(prepared)); });
  EXPECT_EQ(replace.kind(), AppError::Kind::IoContext);
  EXPECT_EQ(replace.text(), "原子替换失败: " + temp_path + " -> " + (dir / "occupied").string());
  EXPECT_FALSE(sfs::exists(temp_path));
  EXPECT_EQ(read_file(dir / "occupied/inside"), "i");
}

TEST(AtomicWrite, WslPathsByText) {
  struct Case {
    const char* path;
    bool wsl;
  } cases[] = {
      {R"(\\wsl$\Ubuntu\home\u\.claude\settings.json)", true},
      {R"(\\WSL$\Ubuntu\x)", true},
      {R"(\\wsl.localhost\Debian\x)", true},
      {R"(\\Wsl.LocalHost\Debian)", true},
      {R"(\\?\UNC\wsl$\Ubuntu\x)", true},
      {R"(\\?\UNC\WSL.LOCALHOST\Ubuntu\x)", true},
      {R"(\\server\share\x)", false},
      {R"(\\?\UNC\server\share\x)", false},
      {R"(\\?\C:\wsl$\x)", false},
      {R"(\\wsl$)", false},
      {R"(C:\Users\u\wsl$\x)", false},
      {"//wsl$/Ubuntu/x", false},
      {"/home/u/wsl$/x", false},
      {"wsl$", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::is_wsl_path(c.path), c.wsl) << c.path;
}
