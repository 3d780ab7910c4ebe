// The Codex model catalogue built from a provider's catalogue settings, its config.toml and Codex's own
// model list, and the stack catalogue that adds the members' models under their routed ids.
#include "tools/codex/codex_model_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"

namespace vellmar::tools {
namespace {

// Settings with `modelCatalog.models` = `models` (JSON text of the array).
json::value mc_settings(std::string_view models, std::string_view extra = "") {
  return J(std::string(R"({"modelCatalog":{"models":)") + std::string(models) + std::string(extra) + "}}");
}

const json::array& mc_models(const json::object& catalog) { return catalog.at("models").as_array(); }
const json::object& mc_entry(const json::object& catalog, std::size_t i) { return mc_models(catalog).at(i).as_object(); }

std::vector<std::string> mc_slugs(const json::array& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.emplace_back(m.at("slug").as_string());
  return out;
}

const CodexBuiltinModels mc_no_builtin = [] { return json::array(); };

TEST(CodexModelCatalog, SpecsAndTheConfiguredModel) {
  // No catalogue settings: only the configured copilot-fusion-auto (written with [1m]) gives an entry.
  EXPECT_FALSE(codex_build_model_catalog(J("{}"), "model = \"gpt-x\"", CodexWireApi::Chat, mc_no_builtin));
  auto auto_only = codex_build_model_catalog(J("{}"), "model = \"copilot-fusion-auto[1m]\"", CodexWireApi::Chat, mc_no_builtin);
  ASSERT_TRUE(auto_only);
  ASSERT_EQ(mc_models(*auto_only).size(), 1u);
  EXPECT_EQ(mc_entry(*auto_only, 0).at("slug"), "copilot-fusion-auto");
  EXPECT_EQ(mc_entry(*auto_only, 0).at("display_name"), "GitHub Copilot Auto");

  // Copilot appends the configured model; a model repeated with blanks around it counts once.
  auto copilot = codex_build_model_catalog(mc_settings(R"([{"model":"a","displayName":"First"},{"model":" a "},{"model":"b"}])"),
                                           "model = \"c\"", CodexWireApi::Copilot, mc_no_builtin);
  ASSERT_TRUE(copilot);
  EXPECT_EQ(mc_slugs(mc_models(*copilot)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(mc_entry(*copilot, 0).at("display_name"), "First");
  EXPECT_EQ(mc_entry(*copilot, 2).at("priority"), 1002);
  EXPECT_EQ(copilot->at("zq_varnel_official_speed_tiers"), false);
  // Chat does not append it.
  auto chat = codex_build_model_catalog(mc_settings(R"([{"model":"a"}])"), "model = \"c\"", CodexWireApi::Chat, mc_no_builtin);
  EXPECT_EQ(mc_slugs(mc_models(*chat)), (std::vector<std::string>{"a"}));
}

TEST(CodexModelCatalog, ContextWindowsAndLimits) {
  struct Case {
    const char* window;
    const char* config;
    std::uint64_t context;
    std::optional<std::uint64_t> compact;
  } cases[] = {
      {R"("+65536")", "", 65536, 58982},
      {R"(0)", "", 128000, std::nullopt},
      {R"(-5)", "", 128000, std::nullopt},
      {R"("abc")", "", 128000, std::nullopt},
      {R"(1.5)", "model_context_window = 96000", 96000, 86400},
      {R"(64000)", "model_context_window = 200000", 200000, 180000},
      {R"(64000)", "model_context_window = 200000\nmodel_auto_compact_token_limit = 150000", 200000, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " / " + c.config);
    auto catalog = codex_build_model_catalog(mc_settings(std::string(R"([{"model":"m","contextWindow":)") + c.window + "}]"),
                                             c.config, CodexWireApi::Chat, mc_no_builtin);
    ASSERT_TRUE(catalog);
    const json::object& e = mc_entry(*catalog, 0);
    EXPECT_EQ(e.at("context_window"), c.context);
    EXPECT_EQ(e.at("max_context_window"), c.context);
    if (c.compact) {
      EXPECT_EQ(e.at("auto_compact_token_limit"), *c.compact);
    } else {
      EXPECT_FALSE(e.contains("auto_compact_token_limit"));
    }
  }
}

TEST(CodexModelCatalog, ReasoningLevelsKeepCanonicalOrderAndPickADefault) {
  const json::value settings = mc_settings(R"([{"model":"m","reasoningLevels":["high","low","HIGH","ultra"]}])");
  auto levels = [](const json::object& e) {
    std::vector<std::string> out;
    for (const auto& l : e.at("supported_reasoning_levels").as_array()) out.emplace_back(l.at("effort").as_string());
    return out;
  };
  auto chat = codex_build_model_catalog(settings, "", CodexWireApi::Chat, mc_no_builtin);
  EXPECT_EQ(levels(mc_entry(*chat, 0)), (std::vector<std::string>{"low", "high", "ultra"}));
  EXPECT_EQ(mc_entry(*chat, 0).at("default_reasoning_level"), "ultra");  // the classic "medium" is not kept
  EXPECT_EQ(mc_entry(*chat, 0).at("supported_reasoning_levels").as_array()[0].at("description"),
            "Fast responses with lighter reasoning");
  auto responses = codex_build_model_catalog(settings, "", CodexWireApi::Responses, mc_no_builtin);
  EXPECT_EQ(mc_entry(*responses, 0).at("default_reasoning_level"), "high");
  EXPECT_EQ(mc_entry(*responses, 0).at("shell_type"), "shell_command");
  EXPECT_FALSE(mc_entry(*responses, 0).contains("model_messages"));
}

TEST(CodexModelCatalog, InputModalitiesOfKnownTextOnlyModels) {
  const json::array text = J(R"(["text"])").as_array();
  const json::array both = J(R"(["text","image"])").as_array();
  EXPECT_EQ(catalog_input_modalities("Models/GLM-5.1[1m]", std::nullopt), text);
  EXPECT_EQ(catalog_input_modalities("openrouter/glm-5.1", std::nullopt), text);
  EXPECT_EQ(catalog_input_modalities("glm-5.1-air", std::nullopt), both);
  EXPECT_EQ(catalog_input_modalities("glm-5.1", std::vector<std::string>{"Image "}), both);
  EXPECT_EQ(catalog_input_modalities("gpt-x", std::vector<std::string>{"text"}), text);
}

TEST(CodexModelCatalog, EntriesAreClonedFromCodexsOwnModel) {
  const json::array own = J(R"([{"slug":"gpt-5.5","display_name":"GPT","use_responses_lite":true,
                                 "service_tiers":[{"id":"flex"}],"additional_speed_tiers":["flex"]},
                                {"slug":"gpt-5.5-codex","display_name":"Codex","shell_type":"local"}])").as_array();
  EXPECT_EQ(find_builtin_model("openai/gpt-5.5-codex-max", own)->at("slug"), "gpt-5.5-codex");
  EXPECT_FALSE(find_builtin_model("a/b/gpt-5.5", own));
  int loads = 0;
  const CodexBuiltinModels builtin = [&] {
    ++loads;
    return own;
  };
  auto catalog = codex_build_model_catalog(mc_settings(R"([{"model":"gpt-5.5-codex"},{"model":"gpt-5.5","fast":true}])",
                                                       R"(,"officialSpeedTiers":true,"autoReviewModel":"gpt-5.5")"),
                                           "", CodexWireApi::Responses, builtin);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(loads, 1);
  const json::object& codex = mc_entry(*catalog, 0);
  EXPECT_EQ(codex.at("display_name"), "Codex");  // same slug: Codex's own name stays
  EXPECT_EQ(codex.at("shell_type"), "local");
  EXPECT_EQ(codex.at("auto_review_model_override"), "gpt-5.5");
  const json::object& fast = mc_entry(*catalog, 1);
  EXPECT_EQ(fast.at("service_tiers"), J(R"([{"id":"flex"}])"));
  EXPECT_EQ(fast.at("additional_speed_tiers"), J(R"(["flex"])"));
  EXPECT_EQ(fast.at("zq_varnel_fast"), true);
  EXPECT_EQ(catalog->at("zq_varnel_official_speed_tiers"), true);

  // An auto-review model outside the catalogue changes nothing; Copilot never asks for Codex's list.
  loads = 0;
  auto copilot = codex_build_model_catalog(mc_settings(R"([{"model":"gpt-5.5"}])", R"(,"autoReviewModel":"other")"), "",
                                           CodexWireApi::Copilot, builtin);
  EXPECT_EQ(loads, 0);
  EXPECT_FALSE(mc_entry(*copilot, 0).contains("auto_review_model_override"));
  EXPECT_EQ(mc_entry(*copilot, 0).at("supports_parallel_tool_calls"), false);
}

TEST(CodexStackModelCatalog, OwnModelsThenMembersUnderRoutedIds) {
  ExplicitCatalogModels own{J(R"([{"slug":"o5","priority":5},{"slug":"oX"},{"slug":"o2","priority":2}])").as_array(),
                            "model_context_window = 100000"};
  StackCatalogMember zhipu{"zp", "Zhipu",
                           CatalogModelSource{J("{}"), "model = \"glm-5.1\"\nmodel_context_window = 200000", CodexWireApi::Chat}};
  const StackRoutedId routed = [](std::string_view key, std::string_view model) {
    return "zqv-" + std::string(key) + "/" + std::string(model);
  };
  json::object catalog = codex_build_stack_model_catalog(own, {zhipu}, true, routed, mc_no_builtin);
  const json::array& models = mc_models(catalog);
  EXPECT_EQ(mc_slugs(models), (std::vector<std::string>{"o2", "o5", "oX", "zqv-zp/glm-5.1"}));
  for (std::size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(models[i].at("priority"), i + 1);
    EXPECT_EQ(models[i].at("multi_agent_version"), "v1");
  }
  EXPECT_EQ(models[0].at("context_window"), 100000);  // the explicit list takes the configured window
  EXPECT_FALSE(models[0].as_object().contains("auto_compact_token_limit"));
  const json::object& member = models[3].as_object();
  EXPECT_EQ(member.at("display_name"), "glm-5.1（Zhipu）");
  EXPECT_EQ(member.at("description"), "glm-5.1 · 200K");
  EXPECT_EQ(member.at("comp_hash"), "zq-varnel");
  EXPECT_EQ(member.at("input_modalities"), J(R"(["text"])"));
  EXPECT_FALSE(catalog.contains("zq_varnel_official_speed_tiers"));

  // A provider as the own source: its speed-tier flag is carried; no members, numbered from 1.
  json::object alone = codex_build_stack_model_catalog(
      CatalogModelSource{mc_settings(R"([{"model":"a"}])", R"(,"officialSpeedTiers":true)"), "", CodexWireApi::Chat}, {},
      false, routed, mc_no_builtin);
  EXPECT_EQ(mc_entry(alone, 0).at("priority"), 1);
  EXPECT_FALSE(mc_entry(alone, 0).contains("multi_agent_version"));
  EXPECT_EQ(alone.at("zq_varnel_official_speed_tiers"), true);
}

TEST(CodexStackModelCatalog, DescriptionSizes) {
  struct Case {
    std::uint64_t size;
    const char* text;
  } cases[] = {{0, "m"}, {999, "m · 999"}, {128000, "m · 128K"}, {1048576, "m · 1049K"}, {2000000, "m · 2M"}};
  for (const Case& c : cases) EXPECT_EQ(catalog_model_description("m", c.size), c.text) << c.size;
}

}  // namespace
}  // namespace vellmar::tools

TEST(CodexModelCatalog, EntryIdsAreTheSlugsInOrder) {
  EXPECT_EQ(vellmar::tools::codex_model_entry_ids(
                J(R"([{"slug": "copilot-fusion-auto", "display_name": "x"}, {"display_name": "no slug"}, {"slug": "gpt-x"}])")
                    .as_array()),
            (std::vector<std::string>{"copilot-fusion-auto", "gpt-x"}));
}
