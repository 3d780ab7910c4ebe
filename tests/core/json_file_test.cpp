#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <stdexcept>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"
#include "core/json_file.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace sfs = std::filesystem;
namespace json = vellmar::json;
namespace json_file = vellmar::json_file;
using vellmar::AppError;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

namespace {

// A small store record: {"version": n, "names": [...]}.
struct Store {
  std::int64_t version = 0;
  std::vector<std::string> names;
};

Store decode_store(const json::value& v) {
  if (!v.is_object()) throw std::runtime_error("invalid type: " + json::describe(v) + ", expected struct Store");
  Store s;
  const json::object& o = v.get_object();
  if (const json::value* ver = o.if_contains("version")) s.version = ver->as_int64();
  if (const json::value* names = o.if_contains("names"))
    for (const json::value& n : names->as_array()) s.names.emplace_back(n.as_string());
  return s;
}

Store read_store(const sfs::path& p) {
  return json_file::read_json_or_quarantine<Store>(p, "ClaudeAccount", decode_store, Store{});
}

// Names in `dir` that start with `name` + ".unreadable-" followed by digits only.
std::vector<std::string> set_aside(const sfs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  std::string prefix = name + ".unreadable-";
  for (const auto& e : sfs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) != 0) continue;
    std::string digits = n.substr(prefix.size());
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) out.push_back(n);
  }
  return out;
}

struct DeclaredZA {
  std::string z;
  std::string a;
};
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& out, const DeclaredZA& r) {
  out = {{"z", r.z}, {"a", r.a}};
}

}  // namespace

TEST(JsonStore, MissingFileIsEmptyAndSilent) {
  TempHome home;
  LogCapture log;
  Store s = read_store(home / "claude_accounts.json");
  EXPECT_EQ(s.version, 0);
  EXPECT_TRUE(log.all().empty());
  EXPECT_TRUE(sfs::is_empty(home.path()));
}

TEST(JsonStore, ReadsAValidStore) {
  TempHome home;
  write_file(home / "s.json", "  {\"version\": 1, \"names\": [\"a\", \"b\"]}\n\t ");
  Store s = read_store(home / "s.json");
  EXPECT_EQ(s.version, 1);
  EXPECT_EQ(s.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(set_aside(home.path(), "s.json").empty());
}

TEST(JsonStore, UnreadableFilesAreSetAside) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"text after the value", R"({"version": 1} x)"},
      {"not UTF-8", "{\"version\": 1, \"names\": [\"\xff\"]}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\": 1}"},
      {"decoder refuses", R"({"version": "one"})"},
      {"wrong kind", "[1, 2]"},
      {"too deep", std::string(200, '[') + std::string(200, ']')},
  };
  for (const auto& c : cases) {
    TempHome home;
    sfs::path file = home / "claude_accounts.json";
    write_file(file, c.content);
    LogCapture log;
    Store s = read_store(file);
    EXPECT_EQ(s.version, 0) << c.what;
    EXPECT_FALSE(sfs::exists(file)) << c.what;
    auto aside = set_aside(home.path(), "claude_accounts.json");
    ASSERT_EQ(aside.size(), 1u) << c.what;
    EXPECT_EQ(read_file(home / aside[0]), c.content) << c.what;
    ASSERT_EQ(log.warnings().size(), 1u) << c.what;
    std::string w = log.warnings()[0];
    std::string head = "[ClaudeAccount] " + file.string() + " 读不了（";
    std::string tail = "），已改名为 " + (home / aside[0]).string() + " 保留，按空表继续";
    EXPECT_EQ(w.rfind(head, 0), 0u) << w;
    EXPECT_TRUE(w.size() > head.size() + tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0)
        << w;
  }
}

TEST(JsonStore, ParseErrorReasonNamesThePosition) {
  TempHome home;
  write_file(home / "s.json", "{\n  \"version\": }");
  LogCapture log;
  read_store(home / "s.json");
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_NE(log.warnings()[0].find("line 2 column"), std::string::npos) << log.warnings()[0];
}

TEST(JsonStore, DirectoryInPlaceOfTheFileIsSetAside) {
  TempHome home;
  sfs::create_directories(home / "s.json/inner");
  LogCapture log;
  read_store(home / "s.json");
  EXPECT_FALSE(sfs::exists(home / "s.json"));
  auto aside = set_aside(home.path(), "s.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(sfs::is_directory(home / aside[0] / "inner"));
  EXPECT_EQ(log.warnings().size(), 1u);
}

TEST(JsonStore, TextDecoderSeesTheRawText) {
  TempHome home;
  write_file(home / "s.json", R"({"version": 1, "version": 2})");
  auto decode = [](std::string_view text) {
    auto detailed = json::parse_detailed(text);
    if (!detailed.duplicates.empty()) throw std::runtime_error("duplicate field `" + detailed.duplicates[0].key + "`");
    return decode_store(detailed.root);
  };
  LogCapture log;
  Store s = json_file::read_json_or_quarantine<Store>(home / "s.json", "AgyAccount", decode, Store{7, {}});
  EXPECT_EQ(s.version, 7);
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_NE(log.warnings()[0].find("duplicate field `version`"), std::string::npos);
}

TEST(JsonStore, StoreThatCannotBeMovedAsideIsNeverOverwritten) {
  TempHome home;
  // The set-aside name would be too long for the file system, so the rename fails.
  std::string name(240, 's');
  sfs::path file = home / name;
  write_file(file, "{broken");
  {
    LogCapture log;
    Store s = read_store(file);
    EXPECT_EQ(s.version, 0);
    ASSERT_EQ(log.warnings().size(), 1u);
    std::string head = "[ClaudeAccount] " + file.string() + " 读不了（";
    EXPECT_EQ(log.warnings()[0].rfind(head, 0), 0u);
    EXPECT_NE(log.warnings()[0].find("），改名保留也失败（File name too long），按空表继续"), std::string::npos)
        << log.warnings()[0];
  }
  EXPECT_EQ(read_file(file), "{broken");

  // Saving the empty store over it is refused, by every writer, with the file named.
  for (int i = 0; i < 2; ++i) {
    try {
      json_file::write_json_sorted(file, json::value(json::object{{"version", 1}}));
      ADD_FAILURE() << "write was not refused";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::IoContext);
      EXPECT_NE(e.display().find(file.string()), std::string::npos) << e.display();
    }
  }
  EXPECT_THROW(vellmar::fs::atomic_write(file, "{}"), AppError);
  EXPECT_EQ(read_file(file), "{broken");

  // Once the user repairs the file, a clean read lifts the protection.
  write_file(file, R"({"version": 3})");
  EXPECT_EQ(read_store(file).version, 3);
  EXPECT_FALSE(vellmar::fs::is_protected_file(file));
}

TEST(JsonStore, ProtectionCoversLinksAndEndsWithACleanRead) {
  TempHome home;
  sfs::path file = home / "store.json";
  write_file(file, "{broken");
  vellmar::fs::protect_file(file, std::error_code(EACCES, std::generic_category()));
  sfs::create_symlink(file, home / "link.json");
  EXPECT_THROW(vellmar::fs::atomic_write(home / "link.json", "{}"), AppError);
  EXPECT_THROW(vellmar::fs::write_temp_file(home / "." / "store.json", "{}"), AppError);
  EXPECT_EQ(read_file(file), "{broken");

  write_file(file, R"({"version": 3})");
  EXPECT_EQ(read_store(file).version, 3);
  json_file::write_json_sorted(home / "link.json", json::value(json::object{{"version", 4}}));
  EXPECT_EQ(read_store(file).version, 4);
  EXPECT_TRUE(sfs::is_symlink(home / "link.json"));
}

TEST(JsonStore, WriteSortedIsByteExact) {
  TempHome home;
  json::value v = json::parse(R"({
    "zeta": {"b": 1, "a": [{"y": true, "x": null}, 3, "s"]},
    "alpha": "中文 \"q\" \\ \n\t\u0001",
    "ab": 1.5,
    "a": [],
    "b": {},
    "\u00e9": 1e20,
    "Z": -0.0001
  })");
  sfs::path file = home / "deep/dir/out.json";
  json_file::write_json_sorted(file, v);
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"Z\": -0.0001,\n"
            "  \"a\": [],\n"
            "  \"ab\": 1.5,\n"
            "  \"alpha\": \"中文 \\\"q\\\" \\\\ \\n\\t\\u0001\",\n"
            "  \"b\": {},\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      {\n"
            "        \"x\": null,\n"
            "        \"y\": true\n"
            "      },\n"
            "      3,\n"
            "      \"s\"\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  },\n"
            "  \"é\": 1e20\n"
            "}");

  // A record declared z, a is written a, z; a marker holds just the keys it has.
  json_file::write_json_sorted(home / "r.json", DeclaredZA{"last", "first"});
  EXPECT_EQ(read_file(home / "r.json"), "{\n  \"a\": \"first\",\n  \"z\": \"last\"\n}");
  json_file::write_json_sorted(home / "marker.json",
                               json::value(json::object{{"version", 1}, {"account_id", "acc"}}), 0600);
  EXPECT_EQ(read_file(home / "marker.json"), "{\n  \"account_id\": \"acc\",\n  \"version\": 1\n}");
  struct stat st {};
  ASSERT_EQ(::stat((home / "marker.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JsonStore, LiveStateKeepsDeclarationOrderAndIsOwnerOnly) {
  TempHome home;
  json::value state = json::parse(R"({"version": 1, "apps": {"codex": {"b": 1, "a": 2}}})");
  json_file::save_live_state(home / "journal", state);
  sfs::path file = home / "journal/live-state.json";
  EXPECT_EQ(read_file(file), json::to_pretty(state));
  EXPECT_EQ(read_file(file).find("\"version\""), 4u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
