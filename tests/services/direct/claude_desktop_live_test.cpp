// Claude Desktop pointed at a provider's gateway and back at its built-in service through its own files.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/provider.h"
#include "services/direct/claude_desktop_live.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/claude_desktop/claude_desktop_files.h"

namespace vellmar::services::direct {
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

model::Provider desktop_provider(std::string id) {
  model::Provider p{.id_ = std::move(id), .name_ = "P"};
  p.settings_config_ = J(R"({"env":{"ANTHROPIC_BASE_URL":"https://gw","ANTHROPIC_AUTH_TOKEN":"tok"}})");
  p.meta_.emplace();
  p.meta_->claude_desktop_model_routes_["claude-sonnet-5"] = {.model_ = "claude-sonnet-5"};  // direct mode maps no model
  return p;
}

class ClaudeDesktopDirect : public ::testing::Test {
 protected:
  ClaudeDesktopDirect() {
    settings::reset_settings_store_for_tests();
    database::ProviderTable(db_).save_provider(model::AppType::ClaudeDesktop, desktop_provider("p"));
    database::ProviderTable(db_).save_provider(
        model::AppType::ClaudeDesktop, model::Provider{.id_ = "claude-desktop-official", .name_ = "Official",
                                                       .settings_config_ = json::object(), .category_ = "official"});
  }
  ~ClaudeDesktopDirect() override { settings::reset_settings_store_for_tests(); }
  std::vector<std::string> to(const char* id) {
    std::optional<model::Provider> p = database::ProviderTable(db_).get_provider_by_id(id, model::AppType::ClaudeDesktop);
    return claude_desktop_apply_direct_provider(db_, *p, std::string_view(id));
  }
  json::value doc(const sfs::path& p) const { return J(read_file(p)); }

  TempHome home_;
  database::Database db_ = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  const tools::ClaudeDesktopPaths paths_ = tools::claude_desktop_paths();
};

TEST_F(ClaudeDesktopDirect, GatewayAndBackEditEveryFileAndKeepTheUsersMembers) {
  ASSERT_EQ(paths_.main_config_, home_ / "AppData/Local/Claude/claude_desktop_config.json");
  write_file(paths_.main_config_, R"({"theme":"dark","deploymentMode":"1p"})");
  write_file(paths_.config_3p_, R"({"mine":1,"enterpriseConfig":{"inferenceProvider":"old","keep":true}})");

  const std::vector<std::string> gateway = to("p");
  EXPECT_EQ(gateway.size(), 4u);
  EXPECT_EQ(doc(paths_.main_config_), J(R"({"theme":"dark","deploymentMode":"3p"})"));
  EXPECT_EQ(doc(paths_.config_3p_),
            J(R"({"mine":1,"enterpriseConfig":{"inferenceProvider":"old","keep":true},"deploymentMode":"3p",)"
              R"("coworkEgressAllowedHosts":["*"],"disableDeploymentModeChooser":true})"));
  EXPECT_EQ(doc(paths_.profile_file_),
            J(R"({"inferenceGatewayApiKey":"tok","inferenceGatewayAuthScheme":"bearer","inferenceGatewayBaseUrl":"https://gw",)"
              R"("inferenceProvider":"gateway","inferenceModels":["claude-sonnet-5"]})"));
  EXPECT_EQ(doc(paths_.library_meta_file_).at("appliedId"), json::value(tools::claude_desktop_profile_id));
  for (const sfs::path& p : {paths_.main_config_, paths_.config_3p_, paths_.profile_file_, paths_.library_meta_file_}) {
    EXPECT_EQ(mode_of(p) & 0777, 0600u) << p;
  }
  EXPECT_EQ(db_.load_current_provider_id("claude-desktop"), "p");

  // The user adds a member of their own to the profile; the way back takes out every key the gateway put in.
  json::value profile = doc(paths_.profile_file_);
  profile.as_object()["userNote"] = "n";
  write_file(paths_.profile_file_, json::to_compact(profile));

  EXPECT_EQ(to("claude-desktop-official").size(), 4u);
  EXPECT_EQ(doc(paths_.main_config_), J(R"({"theme":"dark","deploymentMode":"1p"})"));
  EXPECT_EQ(doc(paths_.config_3p_), J(R"({"mine":1,"enterpriseConfig":{"keep":true},"deploymentMode":"1p"})"));
  EXPECT_EQ(doc(paths_.profile_file_), J(R"({"userNote":"n"})"));
  EXPECT_EQ(doc(paths_.library_meta_file_), J(R"({"entries":[]})"));
  EXPECT_EQ(db_.load_current_provider_id("claude-desktop"), "claude-desktop-official");
}

TEST_F(ClaudeDesktopDirect, BackWithoutAProfileWritesThreeFiles) {
  write_file(paths_.config_3p_, R"({"enterpriseConfig":{"inferenceProvider":"gateway","inferenceGatewayApiKey":"k"}})");
  const std::vector<std::string> written = to("claude-desktop-official");
  EXPECT_EQ(written.size(), 3u);
  EXPECT_FALSE(sfs::exists(paths_.profile_file_));
  // a legacy block left empty goes as a whole
  EXPECT_EQ(doc(paths_.config_3p_), J(R"({"deploymentMode":"1p"})"));
}

TEST_F(ClaudeDesktopDirect, RefusalsWriteNothing) {
  // a member the way back could not take out again
  AppError e = error_of([&] {
    write_claude_desktop_direct(db_, "switch", true, J(R"({"inferenceProvider":"gateway","other":1})"),
                                mode::PendingTarget{.pointer_ = "p"});
  });
  EXPECT_EQ(e.key(), "claude_desktop.direct.unowned_key");
  // an index whose entries are not a list stops the whole operation
  write_file(paths_.library_meta_file_, R"({"entries":"x"})");
  EXPECT_THROW(to("p"), AppError);
  EXPECT_FALSE(sfs::exists(paths_.main_config_));
  EXPECT_FALSE(sfs::exists(paths_.profile_file_));
  EXPECT_EQ(db_.load_current_provider_id("claude-desktop"), std::nullopt);
}

TEST_F(ClaudeDesktopDirect, WithoutTheDirectFlagOnlyTheCommitIsPublished) {
  EXPECT_TRUE(write_claude_desktop_direct(db_, "switch", false, std::nullopt, mode::PendingTarget{.pointer_ = "p"}).empty());
  EXPECT_FALSE(sfs::exists(paths_.main_config_.parent_path().parent_path()));
  EXPECT_EQ(db_.load_current_provider_id("claude-desktop"), "p");
}

}  // namespace
}  // namespace vellmar::services::direct
