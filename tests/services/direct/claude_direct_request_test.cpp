// The argument record of a direct Claude settings write.
#include <gtest/gtest.h>

#include "core/json.h"
#include "services/direct/claude_direct_request.h"

namespace vellmar::services::direct {
namespace {

TEST(ClaudeDirectRequest, TakesThePatchAndCopiesThePresentSource) {
  formats::JsonPatch patch;
  patch.set.push_back({{"env", "ANTHROPIC_BASE_URL"}, json::value("https://a.example")});
  patch.remove.push_back({"apiKeyHelper"});
  patch.remove_if.push_back({{"env", "CLAUDE_CONFIG_DIR"}, [](const json::value& v) { return v.is_string(); }});
  const std::optional<json::value> source = json::parse(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t"}})");

  ClaudeDirectRequest request = new_claude_direct_request(source, std::move(patch));
  ASSERT_TRUE(request.patch_);
  ASSERT_EQ(request.patch_->set.size(), 1u);
  EXPECT_EQ(request.patch_->set[0].first, (formats::KeyPath{"env", "ANTHROPIC_BASE_URL"}));
  EXPECT_EQ(request.patch_->remove, std::vector<formats::KeyPath>{{"apiKeyHelper"}});
  ASSERT_EQ(request.patch_->remove_if.size(), 1u);
  EXPECT_TRUE(request.patch_->remove_if[0].second(json::value("x")));
  // moved, not copied: the caller's lists are gone
  EXPECT_TRUE(patch.set.empty());
  EXPECT_TRUE(patch.remove_if.empty());
  ASSERT_TRUE(request.settings_source_);
  EXPECT_EQ(json::to_compact(*request.settings_source_), R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t"}})");
  EXPECT_TRUE(source);  // the provider keeps its own settings
  EXPECT_TRUE(request.written_files_.empty());
  EXPECT_TRUE(request.tombstone_keys_.empty());
}

TEST(ClaudeDirectRequest, NoSourceAndNoPatch) {
  ClaudeDirectRequest request = new_claude_direct_request(std::nullopt, formats::JsonPatch{});
  EXPECT_TRUE(request.patch_);
  EXPECT_FALSE(request.settings_source_);
  // a null settings value is still a source that is present
  EXPECT_TRUE(new_claude_direct_request(json::value(nullptr), std::nullopt).settings_source_);
  EXPECT_FALSE(new_claude_direct_request(std::nullopt, std::nullopt).patch_);
}

}  // namespace
}  // namespace vellmar::services::direct
