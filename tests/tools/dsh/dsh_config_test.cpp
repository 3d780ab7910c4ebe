#include "tools/dsh/dsh_config.h"

#include <gtest/gtest.h>

#include "model/app_type.h"
#include "core/error.h"
#include "support/config_dir_override.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

class DshConfig : public ::testing::Test {
 protected:
  void TearDown() override { testing::set_config_dir_override(model::AppType::Dsh, std::nullopt); }
  sfs::path dir() const { return home_ / ".dsh"; }
  sfs::path patch(const char* profile) const { return dir() / "profiles" / profile / "cordis.patch.yml"; }

  TempHome home_;
  ScopedEnv dsh_home_{"DSH_HOME", nullptr};
};

TEST_F(DshConfig, DirectoryPrecedence) {
  EXPECT_EQ(get_dsh_config_dir(), home_ / ".dsh");
  {
    ScopedEnv empty("DSH_HOME", "");
    EXPECT_EQ(get_dsh_config_dir(), home_ / ".dsh");
  }
  ScopedEnv env("DSH_HOME", "/from/env");
  EXPECT_EQ(get_dsh_config_dir(), sfs::path("/from/env"));
  testing::set_config_dir_override(model::AppType::Dsh, "~/custom-dsh");
  EXPECT_EQ(get_dsh_config_dir(), home_ / "custom-dsh");
  EXPECT_EQ(dsh_profile_patch_path("web"), home_ / "custom-dsh" / "profiles" / "web" / "cordis.patch.yml");
  EXPECT_EQ(dsh_home_patch_path(), home_ / "custom-dsh" / "cordis.patch.yml");
}

TEST_F(DshConfig, ProfileNames) {
  EXPECT_EQ(dsh_profile_name(patch("web")), "web");
  EXPECT_EQ(dsh_profile_name("cordis.patch.yml"), "profile");
  EXPECT_EQ(dsh_profile_name("/cordis.patch.yml"), "profile");
  EXPECT_EQ(dsh_profile_name("a/../cordis.patch.yml"), "profile");
}

TEST_F(DshConfig, ProfilesWhenNothingExists) {
  EXPECT_EQ(dsh_primary_profile_patch(), patch("web"));
  EXPECT_EQ(dsh_known_profile_patches(), (std::vector<sfs::path>{patch("web"), patch("desktop")}));
  EXPECT_EQ(dsh_profile_patch_files(), std::vector<sfs::path>{patch("web")});
  EXPECT_TRUE(dsh_collect_mcp_entries().empty());
}

TEST_F(DshConfig, OnlyAcpExists) {
  write_file(patch("acp"), "[]\n");
  EXPECT_EQ(dsh_primary_profile_patch(), patch("acp"));
  EXPECT_EQ(dsh_profile_patch_files(), std::vector<sfs::path>{patch("acp")});
}

TEST_F(DshConfig, WebFirstAndLinkedProfilesCountOnce) {
  write_file(patch("desktop"), "[]\n");
  write_file(patch("web"), "[]\n");
  write_file(patch("headless"), "[]\n");
  EXPECT_EQ(dsh_primary_profile_patch(), patch("web"));
  EXPECT_EQ(dsh_profile_patch_files(), (std::vector<sfs::path>{patch("web"), patch("desktop"), patch("headless")}));

  sfs::remove_all(dir() / "profiles" / "desktop");
  sfs::create_directory_symlink(dir() / "profiles" / "web", dir() / "profiles" / "desktop");
  EXPECT_EQ(dsh_known_profile_patches(), (std::vector<sfs::path>{patch("web"), patch("headless")}));
  EXPECT_EQ(dsh_profile_patch_files(), (std::vector<sfs::path>{patch("web"), patch("headless")}));
}

TEST_F(DshConfig, ReadFileToString) {
  EXPECT_EQ(read_file_to_string(home_ / "missing.yml"), "");
  write_file(home_ / "bad.yml", std::string("a\xff\n"));
  EXPECT_THROW(read_file_to_string(home_ / "bad.yml"), AppError);
}

constexpr const char* mcp_entry_a =
    "- insert:\n    - id: zq-varnel-mcp-a\n      name: \"@deepseek-ai/dsh-mcp-client\"\n"
    "      config:\n        serverName: a\n        command: one\n";

TEST_F(DshConfig, CollectMcpEntriesFirstProfileWinsAndBrokenOthersAreSkipped) {
  write_file(patch("web"), std::string(mcp_entry_a) +
                               "- id: other\n  name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {serverName: 7}\n");
  write_file(patch("desktop"),
             "- insert:\n    - id: zq-varnel-mcp-a\n      name: \"@deepseek-ai/dsh-mcp-client\"\n"
             "      config: {serverName: a, command: two}\n"
             "- id: other\n  name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {serverName: 7}\n"
             "- id: b\n  name: \"@deepseek-ai/dsh-mcp-client\"\n  config: {serverName: b}\n");
  write_file(patch("headless"), "- [broken\n");

  testing::LogCapture logs;
  std::vector<formats::yaml::Value> entries = dsh_collect_mcp_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].get("config")->get("command")->text(), "one");
  EXPECT_EQ(entries[1].get("id")->text(), "other");
  EXPECT_EQ(entries[2].get("id")->text(), "b");
  ASSERT_EQ(logs.warnings().size(), 1u);
  EXPECT_NE(logs.warnings()[0].find("跳过无法解析的 DeepSeek Harness profile " + patch("headless").string() + ": "),
            std::string::npos)
      << logs.warnings()[0];

  write_file(patch("web"), "- [broken\n");
  try {
    dsh_collect_mcp_entries();
    FAIL() << "a broken primary profile must fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.text().rfind("Invalid DeepSeek Harness profile YAML: ", 0), 0u);
    EXPECT_NE(e.text().find("(" + patch("web").string() + ")"), std::string::npos) << e.text();
  }
}

}  // namespace
}  // namespace vellmar::tools
