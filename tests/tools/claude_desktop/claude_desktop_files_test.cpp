// Claude Desktop's files: where they are, the library index edits, the gateway settings and the direct
// projection of a provider.
#include "tools/claude_desktop/claude_desktop_files.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "formats/live_patch_error.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/claude_desktop/claude_desktop_direct.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::TempDir;
using vellmar::testing::write_file;

TEST(ClaudeDesktopFiles, DataDirectoryLookup) {
  TempDir base;
  EXPECT_EQ(find_claude_data_dir(base.path(), true), std::nullopt);
  sfs::create_directories(base / "Claude-3p-Beta");
  sfs::create_directories(base / "Claude-3p-Alpha");
  sfs::create_directories(base / "Claude Beta");
  write_file(base / "Claude-x", "a file, not a directory");
  EXPECT_EQ(find_claude_data_dir(base.path(), true), base / "Claude-3p-Alpha");
  EXPECT_EQ(find_claude_data_dir(base.path(), false), base / "Claude Beta");
  // the default name wins when it exists at all, even as a plain file
  write_file(base / "Claude-3p", "");
  EXPECT_EQ(find_claude_data_dir(base.path(), true), base / "Claude-3p");
}

std::string meta(bool apply, const std::optional<std::string>& current) {
  return edit_config_library_meta(apply, "/x/_meta.json", current);
}

TEST(ClaudeDesktopFiles, LibraryIndex) {
  const std::string id(claude_desktop_profile_id);
  const std::string own = R"({"id":")" + id + R"(","name":"ZQ Varnel"})";
  // applied twice: one entry of ours, applied
  const std::string once = meta(true, std::nullopt);
  EXPECT_EQ(J(once), J(R"({"entries":[)" + own + R"(],"appliedId":")" + id + R"("})"));
  EXPECT_EQ(meta(true, once), once);
  // a renamed entry of ours gets its name back; other entries stay in place
  EXPECT_EQ(J(meta(true, R"({"appliedId":"o","entries":[{"id":"o"},{"id":")" + id + R"(","name":"old"}]})")),
            J(R"({"appliedId":")" + id + R"(","entries":[{"id":"o"},)" + own + "]}"));

  struct Case {
    std::string before, after;
  } removals[] = {
      {R"({"entries":[{"id":"other","name":"O"},)" + own + R"(],"appliedId":")" + id + R"("})",
       R"({"entries":[{"id":"other","name":"O"}],"appliedId":"other"})"},
      {R"({"entries":[)" + own + R"(],"appliedId":")" + id + R"("})", R"({"entries":[]})"},
      {R"({"entries":[)" + own + R"(],"appliedId":"theirs"})", R"({"entries":[],"appliedId":"theirs"})"},
      {"{}", "{}"},
  };
  for (const Case& c : removals) EXPECT_EQ(J(meta(false, c.before)), J(c.after)) << c.before;

  for (bool apply : {true, false}) {
    try {
      meta(apply, R"({"entries":"x"})");
      ADD_FAILURE();
    } catch (const formats::LivePatchError& e) {
      EXPECT_EQ(e.kind(), formats::LivePatchError::Kind::Shape);
    }
  }
}

TEST(ClaudeDesktopFiles, GatewaySettings) {
  const json::value g = build_claude_desktop_gateway_config(
      "https://u", "k", std::vector<ClaudeDesktopInferenceModel>{{"a", std::nullopt, false}, {"b", "B", false}, {"c", std::nullopt, true}});
  EXPECT_EQ(json::to_compact(g),
            R"({"coworkEgressAllowedHosts":["*"],"disableDeploymentModeChooser":true,"inferenceGatewayApiKey":"k",)"
            R"("inferenceGatewayAuthScheme":"bearer","inferenceGatewayBaseUrl":"https://u","inferenceProvider":"gateway",)"
            R"("inferenceModels":["a",{"name":"b","labelOverride":"B"},{"name":"c","supports1m":true,"prefer1m":true}]})");
  EXPECT_FALSE(build_claude_desktop_gateway_config("u", "k", std::nullopt).as_object().contains("inferenceModels"));
}

TEST(ClaudeDesktopFiles, DirectProjection) {
  model::Provider p;
  p.id_ = "p";
  p.settings_config_ = J(R"({"env":{"ANTHROPIC_BASE_URL":"https://u","ANTHROPIC_AUTH_TOKEN":"t"}})");
  // no routes: an empty model list, the projection still built
  EXPECT_EQ(claude_desktop_direct_projection(&p)->at("inferenceModels"), J("[]"));

  p.meta_.emplace();
  auto& routes = p.meta_->claude_desktop_model_routes_;
  routes["claude-haiku-4"] = {.model_ = ""};
  routes["claude-opus-5"] = {.model_ = " claude-opus-5 ", .label_override_ = "  "};
  routes["claude-sonnet-5"] = {};
  routes["claude-sonnet-4"] = {.label_override_ = " Four ", .supports1m_ = true};
  routes["claude-opus-sonnet-5"] = {};  // opus is looked for first
  routes["  "] = {.model_ = "blank"};
  EXPECT_EQ(claude_desktop_direct_projection(&p)->at("inferenceModels"),
            J(R"([{"name":"claude-sonnet-4","labelOverride":"Four","supports1m":true,"prefer1m":true},"claude-sonnet-5",)"
              R"("claude-opus-5","claude-opus-sonnet-5","claude-haiku-4"])"));
  // direct mode offers Claude's own models under their own names only
  routes["claude-sonnet-5"] = {.model_ = "glm-5"};
  EXPECT_EQ(error_of([&] { claude_desktop_direct_projection(&p); }).key(),
            "claude_desktop.provider.direct_mapping_unsupported");

  EXPECT_EQ(claude_desktop_direct_projection(nullptr), std::nullopt);
  p.id_ = "claude-desktop-official";
  EXPECT_EQ(claude_desktop_direct_projection(&p), std::nullopt);
}

}  // namespace
}  // namespace vellmar::tools
