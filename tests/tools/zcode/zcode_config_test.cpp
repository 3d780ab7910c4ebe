#include "tools/zcode/zcode_config.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "support/config_dir_override.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::string error_of(AppError::Kind kind, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    EXPECT_EQ(AppError::kind_name(e.kind()), std::string(AppError::kind_name(kind))) << e.display();
    return e.text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

void set_age(const sfs::path& p, std::chrono::milliseconds age) {
  sfs::last_write_time(p, sfs::file_time_type::clock::now() - age);
}

// Short waits: a lock that cannot be taken fails fast.
constexpr ZcodeLockTiming SHORT{std::chrono::milliseconds(120), std::chrono::milliseconds(10)};

class ZcodeLockTest : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path target = home / "config.json";
  sfs::path lock_dir = home / "config.json.lock";

  void owner(std::string_view name, std::string_view content) {
    sfs::create_directories(lock_dir);
    write_file(lock_dir / name, content);
  }
  std::string timeout_text() const { return "Timed out waiting for ZCode config lock: " + lock_dir.string(); }
  void expect_timeout() {
    EXPECT_EQ(error_of(AppError::Kind::Config, [&] { acquire_zcode_config_lock(target, SHORT); }), timeout_text());
  }
};

TEST_F(ZcodeLockTest, HoldsOneOwnerFileAndReleasesIt) {
  {
    ZcodeConfigLock lock = acquire_zcode_config_lock(target);
    EXPECT_EQ(lock.lock_dir(), lock_dir);
    EXPECT_EQ(list_zcode_lock_owners(lock_dir), std::vector<std::string>{lock.owner_file().filename().string()});
    std::string content = read_file(lock.owner_file());
    ASSERT_EQ(content.back(), '\n');
    json::value v = json::parse(content);
    EXPECT_EQ(content, json::to_compact(v) + "\n");
    EXPECT_EQ(json::to_compact(v).rfind("{\"pid\":", 0), 0u);
    std::string token(v.at("token").get_string());
    EXPECT_EQ(lock.owner_file().filename().string(), "owner-" + token + ".json");
    EXPECT_EQ(token.rfind(std::to_string(::getpid()) + "-" + std::to_string(v.at("createdAt").to_number<std::int64_t>()) + "-", 0), 0u);

    // Held by a live process (this one): a second taker times out.
    expect_timeout();
    ZcodeConfigLock moved = std::move(lock);
    EXPECT_TRUE(sfs::exists(moved.owner_file()));
  }
  EXPECT_FALSE(sfs::exists(lock_dir));
  // The folder of the target must exist.
  EXPECT_FALSE(error_of(AppError::Kind::Io, [&] { acquire_zcode_config_lock(home / "missing/config.json", SHORT); })
                   .empty());
}

TEST_F(ZcodeLockTest, OwnerStaleness) {
  auto pid_owner = [](std::uint64_t pid) { return "{\"pid\":" + std::to_string(pid) + ",\"createdAt\":1}"; };
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    std::string content;
    std::chrono::milliseconds age;
    bool stale;
  };
  const Case cases[] = {
      {pid_owner(static_cast<std::uint64_t>(dead_pid())), 0ms, true},
      {pid_owner(static_cast<std::uint64_t>(::getpid())), 60000ms, false},  // alive: createdAt not consulted
      {pid_owner(1), 60000ms, false},                  // exists, whatever our rights
      {pid_owner(99999999999ull), 60000ms, false},     // does not fit a process id: alive
      {R"({"createdAt":1})", 0ms, true},               // only a time stamp, long ago
      {"{\"createdAt\":" + std::to_string(now + 60000) + "}", 60000ms, false},  // ahead within the skew
      {"{\"createdAt\":" + std::to_string(now + 400000) + "}", 0ms, false},  // too far ahead: the file's time
      {"{\"createdAt\":" + std::to_string(now + 400000) + "}", 500ms, true},
      {R"({"pid":0,"createdAt":-5})", 500ms, true},  // unusable pid and stamp: the file's time
      {"not json", 0ms, false},
      {"not json", 500ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    sfs::path file = home / "owner-x.json";
    write_file(file, c.content);
    set_age(file, c.age);
    EXPECT_EQ(zcode_lock_owner_is_stale(file), c.stale);
  }
  EXPECT_FALSE(zcode_lock_owner_is_stale(home / "gone.json"));
}

TEST(ZcodeProcessAlive, EndedProcessesAreNotAlive) {
  EXPECT_TRUE(zcode_process_is_alive(static_cast<std::uint64_t>(::getpid())));
  EXPECT_TRUE(zcode_process_is_alive(99999999999ull));
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Ended but not yet reaped: it has exited all the same.
  for (int i = 0; i < 500 && zcode_process_is_alive(static_cast<std::uint64_t>(child)); ++i) ::usleep(2000);
  EXPECT_FALSE(zcode_process_is_alive(static_cast<std::uint64_t>(child)));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(zcode_process_is_alive(static_cast<std::uint64_t>(child)));
}

TEST_F(ZcodeLockTest, StaleLocksAreCleared) {
  // A holder that has ended.
  owner("owner-1.json", "{\"pid\":" + std::to_string(dead_pid()) + "}");
  { ZcodeConfigLock lock = acquire_zcode_config_lock(target); }
  EXPECT_FALSE(sfs::exists(lock_dir));

  // A directory without an owner file: left alone while young, cleared once 100 ms old.
  sfs::create_directories(lock_dir);
  set_age(lock_dir, -10s);  // young for the whole wait, whatever the machine's speed
  expect_timeout();
  EXPECT_TRUE(sfs::is_directory(lock_dir));
  set_age(lock_dir, 200ms);
  { ZcodeConfigLock lock = acquire_zcode_config_lock(target); }

  // Foreign entries beside two stale owners: the directory is emptied and removed.
  owner("owner-a.json", R"({"createdAt":1})");
  owner("owner-b.json", "junk");
  owner("notes.txt", "x");
  set_age(lock_dir / "owner-b.json", 500ms);
  set_age(lock_dir, 500ms);
  { ZcodeConfigLock lock = acquire_zcode_config_lock(target); }
  EXPECT_FALSE(sfs::exists(lock_dir));

  // Two owners of which one is alive: nothing is touched.
  owner("owner-a.json", R"({"createdAt":1})");
  owner("owner-b.json", "{\"pid\":" + std::to_string(::getpid()) + "}");
  set_age(lock_dir, 500ms);
  expect_timeout();
  EXPECT_TRUE(sfs::exists(lock_dir / "owner-a.json"));
  sfs::remove_all(lock_dir);

  // A plain file at the lock path: untouched while younger than 30 s, then deleted.
  write_file(lock_dir, "x");
  set_age(lock_dir, 20s);
  expect_timeout();
  EXPECT_EQ(read_file(lock_dir), "x");
  set_age(lock_dir, 31s);
  { ZcodeConfigLock lock = acquire_zcode_config_lock(target); }
  EXPECT_FALSE(sfs::exists(lock_dir));
}

TEST_F(ZcodeLockTest, ReleaseOfAVanishedOwnerLogsNothing) {
  testing::LogCapture logs;
  {
    ZcodeConfigLock lock = acquire_zcode_config_lock(target);
    sfs::remove(lock.owner_file());
    write_file(lock_dir / "owner-other.json", "{}");  // someone else entered meanwhile
  }
  EXPECT_TRUE(logs.warnings().empty());
  EXPECT_TRUE(sfs::exists(lock_dir / "owner-other.json"));
}

class ZcodeCliConfigTest : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path path = home / ".zcode/cli/config.json";

  std::string compact() { return json::to_compact(json::parse(read_file(path))); }
  void write(std::string_view id, std::string_view entry) {
    zcode_write_mcp_servers(path, id, json::value(json::parse(entry), {}));
  }
};

TEST_F(ZcodeCliConfigTest, Paths) {
  EXPECT_EQ(get_zcode_cli_config_path(), path);
  testing::set_config_dir_override(model::AppType::ZCode, "~/zc");
  EXPECT_EQ(get_zcode_cli_config_path(), home / "zc/cli/config.json");
  testing::set_config_dir_override(model::AppType::ZCode, std::nullopt);
}

TEST_F(ZcodeCliConfigTest, WriteAndRemove) {
  write("s", R"({"command": "x", "enabled": true})");
  EXPECT_EQ(read_file(path), "{\n  \"mcp\": {\n    \"servers\": {\n      \"s\": {\n        \"command\": \"x\",\n"
                             "        \"enabled\": true\n      }\n    }\n  }\n}");

  write_file(path, R"({"theme": 1, "mcp": {"servers": {"a": 1, "b": 2, "c": 3}, "x": 0}, "z": 2})");
  write("b", R"({"url": "u"})");
  EXPECT_EQ(compact(), R"({"theme":1,"mcp":{"servers":{"a":1,"b":{"url":"u"},"c":3},"x":0},"z":2})");
  write("d", "4");
  zcode_write_mcp_servers(path, "a", std::nullopt);
  EXPECT_EQ(compact(), R"({"theme":1,"mcp":{"servers":{"d":4,"b":{"url":"u"},"c":3},"x":0},"z":2})");

  // A removal from a file of another shape changes nothing but still rewrites it.
  write_file(path, R"({"mcp": "text"})");
  zcode_write_mcp_servers(path, "a", std::nullopt);
  EXPECT_EQ(read_file(path), "{\n  \"mcp\": \"text\"\n}");
}

TEST_F(ZcodeCliConfigTest, ShapeErrorsLeaveTheFileUntouched) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[1]", "ZCode CLI config root is not a JSON object"},
      {R"({"mcp": 1})", "ZCode CLI config 'mcp' is not a JSON object"},
      {R"({"mcp": {"servers": []}})", "ZCode CLI config 'mcp.servers' is not a JSON object"},
  };
  for (auto [text, message] : cases) {
    SCOPED_TRACE(text);
    write_file(path, text);
    EXPECT_EQ(error_of(AppError::Kind::Config, [&] { write("s", "{}"); }), message);
    EXPECT_EQ(read_file(path), text);
  }
  write_file(path, "{oops");
  std::string text = error_of(AppError::Kind::Config, [&] { read_zcode_cli_config(path); });
  EXPECT_EQ(text.rfind("Failed to parse ZCode CLI config: " + path.string() + ": ", 0), 0u) << text;
  EXPECT_FALSE(error_of(AppError::Kind::Config, [&] { zcode_write_mcp_servers(path, "s", std::nullopt); }).empty());
  EXPECT_EQ(read_file(path), "{oops");
  EXPECT_EQ(read_zcode_cli_config(home / "none.json"), json::value(json::object()));
}

}  // namespace
}  // namespace vellmar::tools
