// The live-state file: its JSON form, loading (missing, damaged, unreadable files) and the reads under the lock.
#include <gtest/gtest.h>

#include "core/error.h"
#include "mode/state.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <sys/stat.h>

#include <functional>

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

// A file whose damage is not confined to application entries is moved aside whole with a warning, and
// work goes on from a fresh state.
TEST(LiveStateFile, DamagedFilesAreMovedAside) {
  for (const std::string& bad : {
           std::string("{not json"),
           std::string("[]"),
           std::string(R"({"apps":[]})"),
           std::string(R"({"version":-1})"),
           std::string(R"({"version":4294967296})"),
           // a bad version takes the whole file even when an entry is broken too
           std::string(R"({"version":"1","apps":{"claude":{"mode":"Proxy"},"codex":{"mode":"direct"}}})"),
           // a repeated key is only seen in the text, not in one entry
           std::string(R"({"apps":{"claude":{"mode":"direct","mode":"proxy"}}})"),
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

// One broken entry costs only that entry: the other applications keep their modes and intents, the
// original goes aside, and the broken application is left with a placeholder that marks it unsettled.
TEST(LiveStateFile, BrokenEntryIsDroppedAlone) {
  for (const std::string& broken : {
           std::string(R"({"mode":"Proxy"})"),
           std::string(R"({"mode":"proxy","contract":{"key":"k"}})"),
           std::string(R"({"pending":{"files":[]}})"),
           std::string(R"({"pending":{"op":"a","files":[{"pre":null}]}})"),
           std::string(R"({"stack":{"members":"p1"}})"),
       }) {
    SCOPED_TRACE(broken);
    TempDir dir;
    const std::string text = R"({"version":1,"apps":{"claude":)" + broken +
                             R"(,"codex":{"mode":"proxy","pending":{"op":"switch","files":[]}},"gemini":{"x":1}},"top":2})";
    write_file(dir / "live-state.json", text);
    LogCapture logs;
    LiveState state = load_live_state(dir.path());

    EXPECT_EQ(state.apps_.at("codex").mode_, Mode::Proxy);
    EXPECT_EQ(state.apps_.at("codex").pending_->op_, "switch");
    const AppLiveState& claude = state.apps_.at("claude");
    EXPECT_EQ(claude.mode_state(), ModeState{});
    std::optional<std::string> copy = unreadable_entry_copy(claude);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->starts_with("live-state.json.corrupt-")) << *copy;
    EXPECT_EQ(read_file(dir / *copy), text);
    EXPECT_EQ(mode_of(dir / *copy), 0600u);
    EXPECT_FALSE(unreadable_entry_copy(state.apps_.at("codex")));

    ASSERT_EQ(logs.warnings().size(), 1u);
    EXPECT_TRUE(logs.warnings()[0].starts_with("live-state.json 中 claude 的记录无法解析（")) << logs.warnings()[0];

    // the cleaned file was saved: the next load warns no more and reads the same
    EXPECT_EQ(read_file(dir / "live-state.json"),
              R"({
  "version": 1,
  "apps": {
    "claude": {
      "unreadable": ")" + *copy + R"("
    },
    "codex": {
      "mode": "proxy",
      "pending": {
        "op": "switch",
        "files": [],
        "target": {}
      }
    },
    "gemini": {
      "x": 1
    }
  },
  "top": 2
})");
    EXPECT_EQ(load_live_state(dir.path()), state);
    EXPECT_EQ(logs.warnings().size(), 1u);
    EXPECT_EQ(names_in(dir.path()).size(), 2u);

    // writing the application's mode record again clears the mark
    bool changed = false;
    apply_pending_target(dir.path(), "claude", PendingTarget{.state_ = ModeState{Mode::Direct}}, changed);
    EXPECT_FALSE(unreadable_entry_copy(load_live_state(dir.path()).apps_.at("claude")));
  }
}

// The writers' exact file text, starting from no file: what each entry shape writes, and which entries go.
TEST(LiveStateFile, WritersProduceTheExactText) {
  struct Case {
    const char* name;
    std::function<void(const sfs::path&)> write;
    std::string apps;  // the "apps" object as written, indented as inside the file
  };
  Pending pending;
  pending.op_ = "switch";
  pending.files_ = {PendingFile{"/h/a.json", std::nullopt, "11", "/h/a.json.tmp.1"},
                    PendingFile{"/h/b.toml", "22", std::nullopt, std::nullopt}};
  pending.target_.pointer_ = "p2";
  pending.target_.state_ = ModeState{Mode::Direct};
  pending.target_.written_ = Written{{"t"}, {}};
  pending.published_ = true;
  const std::vector<Case> cases = {
      {"mode record",
       [](const sfs::path& d) {
         bool changed = false;
         apply_pending_target(d, "codex",
                              PendingTarget{.state_ = ModeState{Mode::Proxy, true, "p1", Contract{2, "k", {}}}}, changed);
       },
       R"({
    "codex": {
      "mode": "proxy",
      "attached": true,
      "proxy_route": "p1",
      "contract": {
        "version": 2,
        "key": "k"
      }
    }
  })"},
      {"written and stack",
       [](const sfs::path& d) {
         bool changed = false;
         StackState stack{true, {"b", "a"}, {{"k2", "b"}, {"k1", "a"}}, {}};
         apply_pending_target(d, "claude", PendingTarget{.written_ = Written{{"mcp"}, {}}, .stack_ = stack}, changed);
       },
       R"({
    "claude": {
      "written": {
        "tables": [
          "mcp"
        ]
      },
      "stack": {
        "enabled": true,
        "members": [
          "b",
          "a"
        ],
        "keys": {
          "k1": "a",
          "k2": "b"
        }
      }
    }
  })"},
      {"intent",
       [&](const sfs::path& d) { write_pending_intent(d, "gemini", pending); },
       R"({
    "gemini": {
      "pending": {
        "op": "switch",
        "files": [
          {
            "path": "/h/a.json",
            "pre": null,
            "planned": "11",
            "staged": "/h/a.json.tmp.1"
          },
          {
            "path": "/h/b.toml",
            "pre": "22",
            "planned": null,
            "staged": null
          }
        ],
        "target": {
          "pointer": "p2",
          "state": {
            "mode": "direct"
          },
          "written": {
            "tables": [
              "t"
            ]
          }
        },
        "published": true
      }
    }
  })"},
      {"ids sorted, cleared intent and empty entries dropped",
       [&](const sfs::path& d) {
         write_pending_intent(d, "zcode", pending);
         write_pending_intent(d, "claude", pending);
         write_pending_intent(d, "zcode", std::nullopt);
         bool changed = false;
         apply_pending_target(d, "codex", PendingTarget{.state_ = ModeState{}}, changed);  // empty record, no entry
         apply_pending_target(d, "amp", PendingTarget{.state_ = ModeState{Mode::Direct}}, changed);
         write_pending_intent(d, "claude", std::nullopt);
       },
       R"({
    "amp": {
      "mode": "direct"
    }
  })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const sfs::path dir = tmp / "home" / ".vellmar";
    c.write(dir);
    EXPECT_EQ(read_file(dir / "live-state.json"), "{\n  \"version\": 1,\n  \"apps\": " + c.apps + "\n}");
    EXPECT_EQ(mode_of(dir / "live-state.json"), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

// Unknown keys anywhere survive the writers, in their order after the known keys.
TEST(LiveStateFile, WritersKeepUnknownKeys) {
  TempDir dir;
  write_file(dir / "live-state.json",
             R"({"apps":{"claude":{"z":1,"a":2},"codex":{"stack":{"enabled":true,"later":[1]},"k":null}},"extra":true})");
  write_pending_intent(dir.path(), "claude", std::nullopt);
  bool changed = false;
  apply_pending_target(dir.path(), "codex", PendingTarget{.state_ = ModeState{Mode::Direct}}, changed);
  EXPECT_EQ(read_file(dir / "live-state.json"), R"({
  "version": 1,
  "apps": {
    "claude": {
      "z": 1,
      "a": 2
    },
    "codex": {
      "mode": "direct",
      "stack": {
        "enabled": true,
        "later": [
          1
        ]
      },
      "k": null
    }
  },
  "extra": true
})");
}

// The caller's flag: set by a change of mode, attachment, route or stack enablement; never cleared.
TEST(LiveStateFile, ApplyingATargetReportsChanges) {
  const ModeState base{Mode::Proxy, true, "p1", Contract{1, "k", {}}};
  struct Case {
    const char* name;
    PendingTarget target;
    bool changed;
  };
  ModeState other_contract = base;
  other_contract.contract_ = Contract{9, "other", {}};
  ModeState detached = base;
  detached.attached_ = false;
  ModeState no_route = base;
  no_route.proxy_route_.reset();
  ModeState direct = base;
  direct.mode_ = Mode::Direct;
  for (const Case& c : std::vector<Case>{
           {"same record", {.state_ = base}, false},
           {"contract only", {.state_ = other_contract}, false},
           {"attachment", {.state_ = detached}, true},
           {"route unset", {.state_ = no_route}, true},
           {"mode", {.state_ = direct}, true},
           {"written only", {.written_ = Written{{"t"}, {}}}, false},
           {"stack members only", {.stack_ = StackState{true, {"m"}, {}, {}}}, false},
           {"stack enablement", {.stack_ = StackState{}}, true},
           {"pointer only", {.pointer_ = "p9"}, false},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    bool changed = false;
    apply_pending_target(dir.path(), "claude", PendingTarget{.state_ = base, .stack_ = StackState{true, {}, {}, {}}}, changed);
    changed = false;
    apply_pending_target(dir.path(), "claude", c.target, changed);
    EXPECT_EQ(changed, c.changed);
    changed = true;
    apply_pending_target(dir.path(), "claude", c.target, changed);
    EXPECT_TRUE(changed);
  }
}

TEST(LiveStateFile, ModeStatesOfAllApplicationsInOneLoad) {
  TempDir dir;
  write_file(dir / "live-state.json",
             R"({"apps":{"codex":{"mode":"proxy","proxy_route":"r"},"zcode":{"mode":"direct"},"not-an-app":{"mode":"proxy"}}})");
  ModeStates states = load_mode_states(dir.path());
  EXPECT_EQ(states[static_cast<std::size_t>(model::AppType::Codex)], (ModeState{Mode::Proxy, false, "r", std::nullopt}));
  EXPECT_EQ(states[static_cast<std::size_t>(model::AppType::ZCode)].mode_, Mode::Direct);
  EXPECT_EQ(states[static_cast<std::size_t>(model::AppType::Claude)], ModeState{});
  EXPECT_EQ(mode_state_of(load_live_state(dir.path()), "not-an-app").mode_, Mode::Proxy);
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
