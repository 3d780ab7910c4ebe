#include "tools/openclaw/openclaw_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/openclaw/openclaw_providers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

std::size_t openclaw_backup_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (sfs::directory_iterator it(openclaw_config_backup_dir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

class OpenClawFile : public ::testing::Test {
 protected:
  OpenClawFile() { settings::reset_settings_store_for_tests(); }
  ~OpenClawFile() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  sfs::path path = get_openclaw_config_path();
};

TEST_F(OpenClawFile, SectionWritesKeepTheLayoutAroundThem) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {nullptr, "models", R"({"mode": "merge", "providers": {}})",
       "{\n  models: {\n    \"mode\": \"merge\",\n    \"providers\": {}\n  },\n}\n"},
      {"{}\n", "tools", R"({"profile": "coding"})", "{\n  tools: {\n    \"profile\": \"coding\"\n  }\n}\n"},
      // Appended after a trailing comma, on a new line; the comment before "}" moves behind the new member.
      {"{\n  a: 1, // one\n  // end\n}", "tools", R"({"x": []})",
       "{\n  a: 1,\n  tools: {\n    \"x\": []\n  } // one\n  // end\n}"},
      {"{\n  'models': /* k */ {old: 1} // v\n}\n", "models", "{}", "{\n  'models': /* k */ {} // v\n}\n"},
      {"{a: 1}", "my-key", "2", "{a: 1,\"my-key\": 2}"},
      {"{\r\n  a: 1\r\n}\r\n", "b", R"({"c": 1})", "{\r\n  a: 1,\n  b: {\n    \"c\": 1\n  }\r\n}\r\n"},
  };
  for (const Case& c : cases) {
    if (c.before) write_file(path, c.before);
    else sfs::remove(path);
    OpenClawWriteOutcome outcome = write_openclaw_section(c.key, J(c.value));
    EXPECT_EQ(read_file(path), c.after) << (c.before ? c.before : "(none)");
    EXPECT_EQ(outcome.backup_path_.has_value(), c.before != nullptr);
  }
}

TEST_F(OpenClawFile, UnchangedWritesAndBadRoots) {
  write_file(path, "{\n  tools: {\n    \"profile\": \"custom\"\n  },\n}\n");
  std::size_t backups = openclaw_backup_count();
  OpenClawWriteOutcome same = write_openclaw_section("tools", J(R"({"profile": "custom"})"));
  EXPECT_FALSE(same.backup_path_);
  EXPECT_EQ(openclaw_backup_count(), backups);
  ASSERT_EQ(same.warnings_.size(), 1u);
  EXPECT_EQ(same.warnings_[0].code_, "invalid_tools_profile");
  EXPECT_EQ(same.warnings_[0].message_, "tools.profile uses unsupported value 'custom'.");

  for (const char* text : {"[1]", "42"}) {
    write_file(path, text);
    EXPECT_EQ(error_display([] { (void)write_openclaw_section("tools", J("{}")); }),
              "配置错误: OpenClaw config root must be a JSON5 object");
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(read_openclaw_config(), J(text));
  }
  write_file(path, "{ a: ");
  EXPECT_NE(error_display([] { (void)read_openclaw_config(); }).find("Failed to parse OpenClaw config as JSON5"),
            std::string::npos);
  EXPECT_NE(error_display([] { (void)write_openclaw_section("a", J("1")); })
                .find("Failed to parse OpenClaw config as round-trip JSON5 document"),
            std::string::npos);
}

TEST(OpenClawHealth, KnownMistakesInOrder) {
  auto codes = [](const char* config) {
    std::vector<std::string> out;
    for (const OpenClawHealthWarning& w : collect_openclaw_health_warnings(J(config))) out.push_back(w.code_);
    return out;
  };
  EXPECT_TRUE(codes(R"({"tools": {"profile": 3}, "env": {"vars": {}}})").empty());
  EXPECT_TRUE(codes("[]").empty());
  EXPECT_EQ(codes(R"({"env": {"shellEnv": "x", "vars": null}, "agents": {"defaults": {"timeout": null}},
                      "tools": {"profile": "x"}})"),
            (std::vector<std::string>{"invalid_tools_profile", "legacy_agents_timeout", "stringified_env_vars",
                                      "stringified_env_shell_env"}));
}

TEST_F(OpenClawFile, ProvidersAreSetInPlaceAndRemovedWithoutTouchingTheRest) {
  openclaw_write_provider("a", J(R"({"api": "x"})"));
  EXPECT_EQ(read_openclaw_config(), J(R"({"models": {"mode": "merge", "providers": {"a": {"api": "x"}}}})"));
  EXPECT_EQ(openclaw_backup_count(), 0u);

  openclaw_write_provider("b", J("{}"));
  openclaw_write_provider("c", J("{}"));
  openclaw_write_provider("a", J(R"({"api": "y"})"));
  json::object providers = read_openclaw_providers();
  std::vector<std::string> ids;
  for (const auto& kv : providers) ids.emplace_back(kv.key());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));

  std::string before = read_file(path);
  EXPECT_EQ(remove_openclaw_provider("zz"), OpenClawWriteOutcome{});
  EXPECT_EQ(read_file(path), before);
  remove_openclaw_provider("a");
  ids.clear();
  for (const auto& kv : read_openclaw_providers()) ids.emplace_back(kv.key());
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b"}));

  write_file(path, "{\n  // keep\n  models: 'text',\n}\n");
  openclaw_write_provider("a", J("{}"));
  EXPECT_EQ(read_openclaw_config(), J(R"({"models": {"providers": {"a": {}}}})"));
  EXPECT_NE(read_file(path).find("// keep"), std::string::npos);
}

TEST_F(OpenClawFile, TypedProvidersKeepUnknownMembersAndDropBadEntries) {
  write_file(path, R"({models: {providers: {
    good: {extra: 1, headers: {}, models: [{id: "m", name: "M", cost: {input: 1, output: 2}}], apiKey: "k"},
    noid: {models: [{name: "x"}]},
  }}})");
  LogCapture logs;
  auto configs = read_openclaw_provider_configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].first, "good");
  EXPECT_EQ(json::to_compact(model::to_value(configs[0].second)),
            R"({"apiKey":"k","models":[{"id":"m","name":"M","cost":{"input":1.0,"output":2.0}}],"extra":1})");
  EXPECT_TRUE(logs.has_warning_containing("Failed to parse OpenClaw provider 'noid'"));
  EXPECT_EQ(read_openclaw_providers().size(), 2u);
}

TEST_F(OpenClawFile, LiveWriteNormalisesOrFallsBackToRawJson) {
  model::Provider p;
  p.id_ = "p";
  p.settings_config_ = J(R"({"zz": 1, "headers": {}, "baseUrl": "https://x"})");
  openclaw_apply_provider_live(p);
  EXPECT_EQ(json::to_compact(read_openclaw_providers().at("p")), R"({"baseUrl":"https://x","zz":1})");

  LogCapture logs;
  p.settings_config_ = J(R"({"models": 5})");
  openclaw_apply_provider_live(p);
  EXPECT_EQ(read_openclaw_providers().at("p"), J(R"({"models": 5})"));
  EXPECT_TRUE(logs.has_warning_containing("Failed to parse OpenClaw provider config for 'p'"));

  p.settings_config_ = J(R"({"apiKey": 5})");
  EXPECT_EQ(error_display([&] { openclaw_apply_provider_live(p); }),
            "OpenClaw provider 'p' has invalid config structure for live config (must contain 'baseUrl', 'api', or "
            "'models')");
}

}  // namespace
