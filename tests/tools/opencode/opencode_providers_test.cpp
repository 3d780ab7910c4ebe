#include "tools/opencode/opencode_providers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "formats/jsonc_document.h"
#include "model/provider.h"
#include "support/helpers.h"
#include "support/provider_fixture.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/opencode/opencode_live.h"
#include "tools/opencode/opencode_native_rules.h"

namespace {

using vellmar::testing::stored_provider;

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

TEST(OpenCodeNativeRules, FirstBrokenFieldIsNamed) {
  struct Case {
    const char* provider;
    std::optional<std::string> path;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"([])", ""},
      {R"("x")", ""},
      {R"({"settings": {"timeout": false, "chunkTimeout": 1.5, "transport": "http"}})", std::nullopt},
      {R"({"settings": {"timeout": true}})", "settings"},
      {R"({"settings": {"compaction": {}}})", "settings"},
      {R"({"name": 1, "headers": {"a": 1}})", "name"},
      {R"({"headers": {"a": 1}})", "headers"},
      {R"({"env": ["A", 2]})", "env"},
      {R"({"options": 5, "models": {}})", std::nullopt},
      {R"({"models": []})", "models"},
      {R"({"models": {"m": 1}})", "models.m"},
      {R"({"models": {"m": {"capabilities": {"input": [], "output": []}}}})", "models.m.capabilities"},
      {R"({"models": {"m": {"capabilities": {"tools": true, "input": ["text"], "output": []}}}})", std::nullopt},
      {R"({"models": {"m": {"cost": [{"input": 1, "output": 2}, {"input": 1}]}}})", "models.m.cost"},
      {R"({"models": {"m": {"cost": {"input": 1, "output": 2, "tier": {"type": "context", "size": 200000}}}}})",
       std::nullopt},
      {R"({"models": {"m": {"limit": {"context": 128000.5}}}})", "models.m.limit"},
      {R"({"models": {"m": {"limit": {"context": 9007199254740992}}}})", "models.m.limit"},
      {R"({"models": {"m": {"limit": {"context": 9007199254740991, "output": 1e3}}}})", std::nullopt},
      {R"({"models": {"gpt": {"compatibility": {"maxTokensField": "tokens"}}}})", "models.gpt.compatibility"},
      {R"({"models": {"m": {"variants": [{"id": "v"}, {"settings": {}}]}}})", "models.m.variants"},
      {R"({"models": {"ok": {}, "bad": {"disabled": "no"}}})", "models.bad.disabled"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(opencode_find_invalid_native_field(J(c.provider)), c.path) << c.provider;
}

TEST(OpenCodeNativeRules, ValueChecks) {
  EXPECT_TRUE(json_is_safe_integer(J("9007199254740991")));
  EXPECT_TRUE(json_is_safe_integer(J("1e3")));
  EXPECT_TRUE(json_is_safe_integer(J("-9007199254740991")));
  EXPECT_FALSE(json_is_safe_integer(J("9007199254740992")));
  EXPECT_FALSE(json_is_safe_integer(J("1.5")));
  EXPECT_FALSE(json_is_safe_integer(J("\"1\"")));
  EXPECT_TRUE(json_is_string_map(J("{}")));
  EXPECT_FALSE(json_is_string_map(J("{\"a\": null}")));
  EXPECT_TRUE(json_is_finite_number(J("-0.5")));
  EXPECT_FALSE(json_is_finite_number(J("true")));
}

TEST(OpenCodeFragments, ShapeIsDetectedFromLegacyKeysFirst) {
  EXPECT_FALSE(opencode_detect_native_format(J(R"({"npm": "x", "settings": {}})"), std::nullopt));
  EXPECT_TRUE(opencode_detect_native_format(J(R"({"package": "x"})"), std::nullopt));
  EXPECT_FALSE(opencode_detect_native_format(J("{}"), std::nullopt));
  EXPECT_FALSE(opencode_detect_native_format(J("[1]"), std::nullopt));
  EXPECT_TRUE(opencode_detect_native_format(J(R"({"npm": "x"})"), true));
}

TEST(OpenCodeFragments, WholeConfigsGiveTheEntryOfTheId) {
  // Both shapes: the valid native entry wins; an invalid one leaves the legacy entry.
  auto both = opencode_read_provider_fragment(
      "p", J(R"({"provider": {"p": {"npm": "a"}}, "providers": {"p": {"package": "b"}}})"), std::nullopt);
  EXPECT_TRUE(both.native);
  EXPECT_EQ(both.fragment, J(R"({"package": "b"})"));
  auto invalid = opencode_read_provider_fragment(
      "p", J(R"({"provider": {"p": {"npm": "a"}}, "providers": {"p": {"name": 3}}})"), true);
  EXPECT_FALSE(invalid.native);
  EXPECT_EQ(invalid.fragment, J(R"({"npm": "a"})"));
  // Only "$schema": the settings themselves.
  auto schema = opencode_read_provider_fragment("p", J(R"({"$schema": "s"})"), std::nullopt);
  EXPECT_EQ(schema.fragment, J(R"({"$schema": "s"})"));

  AppError missing = error_of([] { (void)opencode_read_provider_fragment("p", J(R"({"provider": {}})"), std::nullopt); });
  EXPECT_EQ(missing.key(), "provider.opencode.fragment_missing");
  EXPECT_EQ(missing.en(), "OpenCode config does not contain provider 'p'");
}

class OpenCodeProviderFile : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path path = home.path() / ".config" / "opencode" / "opencode.json";

  json::value root() { return formats::json5_parse(read_file(path)); }
};

TEST_F(OpenCodeProviderFile, WritesKeepTheOtherSectionAndTheFile) {
  opencode_write_provider("a", J(R"({"npm": "x"})"), false);
  EXPECT_EQ(root(), J(R"({"$schema": "https://opencode.ai/config.json", "provider": {"a": {"npm": "x"}}})"));

  // A native entry goes to "providers"; the legacy entry of the same id stays.
  opencode_write_provider("a", J(R"({"package": "p"})"), true, std::string("a/m"));
  EXPECT_EQ(root().at("providers"), J(R"({"a": {"package": "p"}})"));
  EXPECT_EQ(root().at("provider"), J(R"({"a": {"npm": "x"}})"));
  EXPECT_EQ(root().at("model"), "a/m");

  // A valid native entry shadows a legacy write of the same id; nothing changes.
  std::string before = read_file(path);
  EXPECT_EQ(error_of([] { opencode_write_provider("a", J(R"({"npm": "y"})"), false); }).key(),
            "provider.opencode.native_shadows_legacy");
  // An invalid native entry is refused before anything is written.
  EXPECT_EQ(error_of([] { opencode_write_provider("b", J(R"({"env": "x"})"), true); }).key(),
            "provider.opencode.native_invalid_field");
  EXPECT_EQ(read_file(path), before);
}

TEST_F(OpenCodeProviderFile, SectionsOfTheWrongType) {
  write_file(path, "{\n  // mine\n  \"provider\": \"x\",\n  \"providers\": \"y\"\n}\n");
  std::string before = read_file(path);
  EXPECT_EQ(error_of([] { opencode_write_provider("n", J(R"({"package": "p"})"), true); }).key(),
            "provider.opencode.providers_not_object");
  EXPECT_EQ(read_file(path), before);

  LogCapture logs;
  opencode_write_provider("a", J(R"({"npm": "x"})"), false);
  EXPECT_EQ(root().at("provider"), J(R"({"a": {"npm": "x"}})"));
  EXPECT_NE(read_file(path).find("// mine"), std::string::npos);
  EXPECT_EQ(logs.warnings().size(), 1u);
}

TEST_F(OpenCodeProviderFile, ReadingGivesLegacyThenValidNativeEntries) {
  write_file(path, R"({
    "provider": {"a": {"npm": "x"}, "b": {"npm": "y"}, "c": {"npm": "z"}},
    "providers": {"b": {"package": "B"}, "bad": {"models": []}, "n": {"name": "N"}}
  })");
  LogCapture logs;
  std::vector<OpenCodeProviderEntry> entries = opencode_read_native_providers();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].id, "a");
  EXPECT_EQ(entries[1].id, "b");
  EXPECT_TRUE(entries[1].native);
  EXPECT_EQ(entries[1].fragment, J(R"({"package": "B"})"));
  EXPECT_EQ(entries[2].id, "c");
  EXPECT_EQ(entries[3].id, "n");
  EXPECT_TRUE(logs.has_warning_containing("Invalid native OpenCode provider 'bad' at models"));

  json::object all = read_opencode_native_config();
  EXPECT_EQ(json::value(all), J(R"({"a": {"npm": "x"}, "b": {"package": "B"}, "c": {"npm": "z"}, "n": {"name": "N"}})"));
}

TEST_F(OpenCodeProviderFile, MissingFileHasNoProviders) {
  EXPECT_TRUE(opencode_read_native_providers().empty());
  EXPECT_FALSE(sfs::exists(path));
}

TEST_F(OpenCodeProviderFile, LiveWriteOfAStoredProvider) {
  // A new id without its own definition is refused; the same fragment for an id already there is written.
  model::Provider thin = stored_provider("p", R"({"npm": "  ", "models": {"m": {}}})");
  EXPECT_EQ(error_of([&] { opencode_apply_provider_live(thin); }).key(), "provider.opencode.custom_definition_required");
  EXPECT_FALSE(sfs::exists(path));
  opencode_write_provider("p", J(R"({"npm": "x"})"), false);
  opencode_apply_provider_live(thin);
  EXPECT_EQ(root().at("provider").at("p"), thin.settings_config_);

  // Does not decode (npm is a number) but has "options": written as it is.
  LogCapture logs;
  model::Provider raw = stored_provider("p", R"({"npm": 5, "options": {}})");
  opencode_apply_provider_live(raw);
  EXPECT_EQ(root().at("provider").at("p"), raw.settings_config_);
  EXPECT_TRUE(logs.has_warning_containing("Failed to parse OpenCode provider config for 'p'"));

  model::Provider shapeless = stored_provider("p", R"({"models": 5})");
  EXPECT_EQ(error_display([&] { opencode_apply_provider_live(shapeless); }),
            "OpenCode provider 'p' has invalid config structure for live config (must contain 'npm' or 'options')");

  // The meta's hint sends a fragment to the native table; Oh My OpenCode providers are never written.
  model::Provider native = stored_provider("v", R"({"npm": "x"})");
  native.meta_.emplace().opencode_config_format_ = model::OpenCodeConfigFormat::V2;
  opencode_apply_provider_live(native);
  EXPECT_EQ(root().at("providers").at("v"), J(R"({"npm": "x"})"));
  std::string before = read_file(path);
  model::Provider omo = stored_provider("o", R"({"npm": "x", "models": {"m": {}}})");
  omo.category_ = "omo-slim";
  opencode_apply_provider_live(omo);
  EXPECT_EQ(read_file(path), before);
}

}  // namespace
