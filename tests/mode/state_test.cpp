// The live-state file: its JSON form, loading (missing, damaged, unreadable files) and the reads under the lock.
#include <gtest/gtest.h>

#include "core/error.h"
#include "mode/state.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <sys/stat.h>

namespace vellmar::mode {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempDir;
using vellmar::testing::write_file;

// The names of the files in `dir`.
std::vector<std::string> names_in(const sfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : sfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LiveStateFile, MissingAndEmptyFilesAreFreshStates) {
  TempDir dir;
  EXPECT_EQ(load_live_state(dir.path()), LiveState{});
  EXPECT_TRUE(read_stack_state(dir.path(), "claude").is_empty());
  EXPECT_FALSE(read_live_operation_state(dir.path(), "claude"));
  EXPECT_FALSE(read_written_record(dir.path(), "claude"));
  EXPECT_TRUE(list_apps_with_pending(dir.path()).empty());
  EXPECT_FALSE(load_app_mode_state(dir.path(), model::AppType::Claude));
  EXPECT_FALSE(sfs::exists(dir / "live-state.json"));

  write_file(dir / "live-state.json", "{}");
  LiveState state = load_live_state(dir.path());
  EXPECT_EQ(state.version_, 1u);
  EXPECT_TRUE(state.apps_.empty());
  EXPECT_EQ(live_state_text(state), "{\n  \"version\": 1,\n  \"apps\": {}\n}");
}

// Every record in one file: the text written back is byte for byte the text read, unknown keys included
// (after the known ones, in their order), apps in byte order of their ids.
TEST(LiveStateFile, FullFileReadsAndWritesBackUnchanged) {
  const std::string text = R"({
  "version": 3,
  "apps": {
    "claude": {
      "mode": "proxy",
      "attached": true,
      "proxy_route": "p1",
      "contract": {
        "version": 2,
        "key": "abc",
        "exclusive": {
          "z": 1,
          "a": [
            true
          ]
        }
      },
      "written": {
        "tables": [
          "mcp_servers"
        ],
        "zeta": 1,
        "alpha": null
      },
      "pending": {
        "op": "switch",
        "files": [
          {
            "path": "/h/.claude/settings.json",
            "pre": null,
            "planned": "00ff",
            "staged": "/h/.claude/settings.json.tmp.1"
          }
        ],
        "target": {
          "pointer": "p2",
          "state": {
            "mode": "direct"
          },
          "written": {},
          "stack": {
            "enabled": true
          },
          "note": "kept"
        },
        "published": true
      },
      "stack": {
        "enabled": true,
        "members": [
          "p2",
          "p3"
        ],
        "keys": {
          "a1": "p2",
          "b2": "p3"
        },
        "later": "x"
      },
      "custom": 7
    },
    "codex": {
      "mode": "direct"
    }
  },
  "extra": {
    "k": "v"
  }
})";
  TempDir dir;
  write_file(dir / "live-state.json", text);
  LiveState state = load_live_state(dir.path());
  EXPECT_EQ(live_state_text(state), text);

  const AppLiveState& claude = state.apps_.at("claude");
  EXPECT_EQ(claude.mode_state(), (ModeState{Mode::Proxy, true, "p1", Contract{2, "abc", claude.contract_->exclusive_}}));
  EXPECT_EQ(claude.stack_.keys_.at("b2"), "p3");
  ASSERT_TRUE(claude.pending_);
  EXPECT_FALSE(claude.pending_->files_[0].pre_);
  EXPECT_EQ(claude.pending_->files_[0].planned_, "00ff");

  save_live_state(state, dir.path());
  EXPECT_EQ(read_file(dir / "live-state.json"), text);
  // a new file, in a directory not there yet, is owner-only
  const sfs::path fresh = dir / "fresh" / ".vellmar";
  save_live_state(state, fresh);
  EXPECT_EQ(read_file(fresh / "live-state.json"), text);
  struct stat st {};
  ASSERT_EQ(::stat((fresh / "live-state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LiveStateFile, DefaultsAndOmissions) {
  struct Case {
    std::string in;
    std::string out;  // the entry of "claude" as written back
  };
  for (const Case& c : std::vector<Case>{
           // false, empty and unset members are left out; an entry that is then empty stays until a writer drops it
           {R"({"attached":false,"stack":{"enabled":false,"members":[],"keys":{}}})", "{}"},
           {R"({"contract":{"version":1,"key":"k","exclusive":{}}})", R"({"contract":{"version":1,"key":"k"}})"},
           // a pending file's digests are always written, null when missing
           {R"({"pending":{"op":"apply","files":[{"path":"/f"}]}})",
            R"({"pending":{"op":"apply","files":[{"path":"/f","pre":null,"planned":null,"staged":null}],"target":{}}})"},
           // unknown keys of a mode record standing on its own are dropped
           {R"({"pending":{"op":"a","files":[],"target":{"state":{"mode":"proxy","x":1}}}})",
            R"({"pending":{"op":"a","files":[],"target":{"state":{"mode":"proxy"}}}})"},
       }) {
    SCOPED_TRACE(c.in);
    LiveState state = model::from_text<LiveState>(R"({"apps":{"claude":)" + c.in + "}}");
    EXPECT_EQ(model::to_text(state.apps_.at("claude")), c.out);
  }
  EXPECT_TRUE(model::from_text<AppLiveState>(R"({"attached":false})").is_empty());
  EXPECT_FALSE(model::from_text<AppLiveState>(R"({"custom":1})").is_empty());
}

// A file the reader refuses is moved aside with a warning and work goes on from a fresh state.
TEST(LiveStateFile, DamagedFilesAreMovedAside) {
  for (const std::string& bad : {
           std::string("{not json"),
           std::string(R"({"apps":{"claude":{"mode":"Proxy"}}})"),
           std::string(R"({"version":-1})"),
           std::string(R"({"version":4294967296})"),
           std::string(R"({"apps":{"claude":{"contract":{"key":"k"}}}})"),
           std::string(R"({"apps":{"claude":{"pending":{"files":[]}}}})"),
           std::string(R"({"apps":{"claude":{"pending":{"op":"a","files":[{"pre":null}]}}}})"),
       }) {
    SCOPED_TRACE(bad);
    TempDir dir;
    write_file(dir / "live-state.json", bad);
    LogCapture logs;
    EXPECT_EQ(load_live_state(dir.path()), LiveState{});
    std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("live-state.json.corrupt-")) << names[0];
    EXPECT_EQ(names[0].size(), std::string("live-state.json.corrupt-20260101T000000Z").size());
    EXPECT_EQ(read_file(dir / names[0]), bad);
    ASSERT_EQ(logs.warnings().size(), 1u);
    EXPECT_TRUE(logs.warnings()[0].starts_with("live-state.json 无法解析（")) << logs.warnings()[0];
    EXPECT_NE(logs.warnings()[0].find("并从空状态开始"), std::string::npos);
  }
}

TEST(LiveStateFile, UnreadableFileFailsAndStaysInPlace) {
  TempDir dir;
  sfs::create_directories(dir / "live-state.json");  // cannot be read as a file
  try {
    load_live_state(dir.path());
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_NE(e.display().find("live-state.json"), std::string::npos) << e.display();
  }
  EXPECT_THROW(read_stack_state(dir.path(), "claude"), AppError);
  EXPECT_THROW(load_app_mode_state(dir.path(), model::AppType::ClaudeDesktop), AppError);
  EXPECT_TRUE(sfs::is_directory(dir / "live-state.json"));
}

TEST(LiveStateFile, ReadsOfOneApplication) {
  TempDir dir;
  write_file(dir / "live-state.json", R"({"apps":{
    "zcode":{"pending":{"op":"apply","files":[]}},
    "claude-desktop":{"mode":"proxy","proxy_route":"r","stack":{"enabled":true,"members":["m"],"keys":{"k":"m"}}},
    "claude":{"mode":"direct","stack":{"enabled":true},"written":{"tables":["t"]},"pending":{"op":"switch","files":[]}},
    "gemini":{"mode":"proxy","stack":{"enabled":true}},
    "codex":{"mode":"proxy","stack":{"enabled":false}}}})");
  EXPECT_EQ(list_apps_with_pending(dir.path()), (std::vector<std::string>{"claude", "zcode"}));
  EXPECT_EQ(read_live_operation_state(dir.path(), "claude")->op_, "switch");
  EXPECT_EQ(read_written_record(dir.path(), "claude")->tables_, std::vector<std::string>{"t"});
  EXPECT_EQ(load_live_state_locked(dir.path(), "claude-desktop").members_, std::vector<std::string>{"m"});

  auto desktop = load_app_mode_state(dir.path(), model::AppType::ClaudeDesktop);
  ASSERT_TRUE(desktop);
  EXPECT_TRUE(desktop->stack_mode_);
  EXPECT_EQ(desktop->state_.proxy_route_, "r");
  // stack mode needs the proxy mode, an enabled stack and an application that can stack
  EXPECT_FALSE(load_app_mode_state(dir.path(), model::AppType::Claude)->stack_mode_);
  EXPECT_FALSE(load_app_mode_state(dir.path(), model::AppType::Codex)->stack_mode_);
  EXPECT_FALSE(load_app_mode_state(dir.path(), model::AppType::Gemini)->stack_mode_);
  EXPECT_FALSE(load_app_mode_state(dir.path(), model::AppType::Agy));
}

}  // namespace
}  // namespace vellmar::mode
