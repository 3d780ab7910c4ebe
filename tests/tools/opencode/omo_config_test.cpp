#include "tools/opencode/omo_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "formats/jsonc_document.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class OmoConfigFiles : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path dir = home.path() / ".config" / "opencode";
  sfs::path opencode = dir / "opencode.json";
  sfs::path shared = home.path() / ".omo" / "omo.jsonc";

  static OmoProviderParts parts(std::string_view settings, const OmoVariant& variant) {
    return omo_provider_parts(J(settings), variant);
  }
  json::value plugins() const { return J(read_file(opencode)).at("plugin"); }
};

TEST_F(OmoConfigFiles, WriteCreatesTheDefaultFileAndAddsThePlugin) {
  write_omo_config(OMO_STANDARD, parts(R"({"otherFields":{"z":1,"a":{"y":2,"b":3}},"agents":{"x":{}},"categories":[1]})",
                                       OMO_STANDARD));
  EXPECT_EQ(read_file(dir / "oh-my-openagent.jsonc"),
            "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"agents\": {\n    \"x\": {}\n  },\n"
            "  \"categories\": [\n    1\n  ],\n  \"z\": 1\n}");
  EXPECT_EQ(json::to_compact(plugins()), R"(["oh-my-openagent@latest"])");

  // An existing file of the variant is the one written, in order of preference; no parts is an empty object.
  sfs::remove(dir / "oh-my-openagent.jsonc");
  write_file(dir / "oh-my-opencode.json", "{\"old\":1}");
  write_file(dir / "oh-my-openagent.json", "// mine\n{\"old\":1}");
  write_omo_config(OMO_STANDARD, std::nullopt);
  EXPECT_EQ(read_file(dir / "oh-my-openagent.json"), "{}");
  EXPECT_EQ(read_file(dir / "oh-my-opencode.json"), "{\"old\":1}");
  EXPECT_FALSE(sfs::exists(dir / "oh-my-openagent.jsonc"));

  // Slim drops categories and never looks at the shared file.
  write_file(shared, "{}");
  write_omo_config(OMO_SLIM, parts(R"({"agents":{},"categories":{"c":1}})", OMO_SLIM));
  EXPECT_EQ(read_file(dir / "oh-my-opencode-slim.jsonc"), "{\n  \"agents\": {}\n}");
  EXPECT_EQ(read_file(shared), "{}");
}

TEST_F(OmoConfigFiles, SharedFileKeepsEverythingButItsSection) {
  const std::string original = "{\n  // other hosts\n  \"[claude]\": {\"k\": 1},\n  \"[opencode]\": {\"agents\": {}}\n}\n";
  write_file(shared, original);
  write_file(dir / "oh-my-openagent.json", "{\"untouched\":true}");
  write_omo_config(OMO_STANDARD, parts(R"({"agents":{"a":1}})", OMO_STANDARD));
  const std::string written = read_file(shared);
  EXPECT_NE(written.find("// other hosts\n  \"[claude]\": {\"k\": 1},"), std::string::npos) << written;
  EXPECT_EQ(json::to_compact(formats::json5_parse(read_file(shared)).at("[opencode]")),
            R"({"agents":{"a":1}})");
  EXPECT_EQ(read_file(dir / "oh-my-openagent.json"), "{\"untouched\":true}");

  // Duplicate sections are refused before anything is written.
  write_file(shared, "{\"[opencode]\": {}, \"[opencode]\": {}}");
  AppError e = error_of([&] { write_omo_config(OMO_STANDARD, std::nullopt); });
  EXPECT_EQ(e.text(), "OMO config contains duplicate [opencode] sections");
  write_file(shared, "{\"[opencode]\": 3}");
  e = error_of([&] { write_omo_config(OMO_STANDARD, std::nullopt); });
  EXPECT_EQ(e.text(), "OMO [opencode] section must be an object: " + shared.string());
  EXPECT_EQ(read_file(shared), "{\"[opencode]\": 3}");
}

TEST_F(OmoConfigFiles, AFailedPluginStepPutsTheFilesBack) {
  write_file(opencode, "{broken");
  EXPECT_THROW(write_omo_config(OMO_STANDARD, std::nullopt), AppError);
  EXPECT_FALSE(sfs::exists(dir / "oh-my-openagent.jsonc"));

  write_file(dir / "oh-my-opencode-slim.json", "slim");
  EXPECT_THROW(disable_current_omo_config(OMO_SLIM), AppError);
  EXPECT_EQ(read_file(dir / "oh-my-opencode-slim.json"), "slim");

  write_file(shared, "{\"[opencode]\": {}, \"keep\": 1}");
  write_file(dir / "oh-my-opencode.json", "old");
  EXPECT_THROW(disable_current_omo_config(OMO_STANDARD), AppError);
  EXPECT_EQ(read_file(shared), "{\"[opencode]\": {}, \"keep\": 1}");
  EXPECT_EQ(read_file(dir / "oh-my-opencode.json"), "old");

  // With a readable OpenCode config the disable goes through and drops the variant's plugins.
  write_file(opencode, R"({"plugin":["oh-my-opencode@2","x","oh-my-openagent"]})");
  disable_current_omo_config(OMO_STANDARD);
  EXPECT_EQ(json::to_compact(J(read_file(shared))), R"({"keep":1})");
  EXPECT_FALSE(sfs::exists(dir / "oh-my-opencode.json"));
  EXPECT_EQ(json::to_compact(plugins()), R"(["x"])");
}

TEST_F(OmoConfigFiles, RestoreRefusesAFileChangedByAnotherWriter) {
  write_file(dir / "f.json", "theirs");
  AppError e = error_of([&] { restore_omo_file({dir / "f.json", std::string("before"), std::string("ours")}); });
  EXPECT_EQ(e.text(), "Config changed after ZQ Varnel wrote it; refusing to roll back " + (dir / "f.json").string());
  EXPECT_EQ(read_file(dir / "f.json"), "theirs");
  restore_omo_file({dir / "f.json", std::nullopt, std::string("theirs")});
  EXPECT_FALSE(sfs::exists(dir / "f.json"));
}

TEST_F(OmoConfigFiles, PluginListEdits) {
  struct Case {
    const char* before;
    const char* package;
    const char* after;
  };
  const Case cases[] = {
      {R"({})", "oh-my-openagent@latest", R"(["oh-my-openagent@latest"])"},
      {R"({"plugin":"x"})", "oh-my-openagent@latest", R"(["oh-my-openagent@latest"])"},
      {R"({"plugin":["oh-my-opencode@1","x",3,"oh-my-openagent@latest","oh-my-openagent@latest","oh-my-opencode-slim"]})",
       "oh-my-openagent@latest", R"(["x",3,"oh-my-openagent@latest"])"},
      {R"({"plugin":["y"]})", "oh-my-opencode@2", R"(["y","oh-my-openagent@2"])"},
      {R"({"plugin":["oh-my-openagentx"]})", "other", R"(["oh-my-openagentx","other"])"},
  };
  for (const Case& c : cases) {
    write_file(opencode, c.before);
    opencode_add_omo_plugin(c.package);
    EXPECT_EQ(json::to_compact(plugins()), c.after) << c.before;
  }

  const std::string_view slim[] = {"oh-my-opencode-slim"};
  write_file(opencode, R"({"plugin":["oh-my-opencode-slim@1"],"k":1})");
  EXPECT_TRUE(opencode_remove_omo_plugins(slim));
  EXPECT_EQ(json::to_compact(J(read_file(opencode))), R"({"k":1})");
  EXPECT_FALSE(opencode_remove_omo_plugins(slim));
}

}  // namespace
