#include <gtest/gtest.h>

#include "model/provider_sort.h"
#include "model/universal_models.h"
#include "record_check.h"

using namespace record_check;
using namespace vellmar::model;

TEST(ProviderSortUpdateRecord, ReadAndWriteBack) {
  round_trips<ProviderSortUpdate>({R"({"id":"p","sortIndex":0})", R"({"id":"p","sortIndex":18446744073709551615})"});
  normalizes<ProviderSortUpdate>({
      {R"(["p",3])", R"({"id":"p","sortIndex":3})"},
      {R"({"name":"x","sortIndex":3,"id":"p"})", R"({"id":"p","sortIndex":3})"},
  });
  auto list = from_text<std::vector<ProviderSortUpdate>>(R"([{"id":"a","sortIndex":1},["b",2]])");
  EXPECT_EQ(list.at(1).sort_index_, 2u);
}

TEST(ProviderSortUpdateRecord, Errors) {
  fails<ProviderSortUpdate>({
      {"{}", "missing field `id`"},
      {R"({"id":"p"})", "missing field `sortIndex`"},
      {R"({"id":"p","sortIndex":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"id":"p","sortIndex":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"id":"p","sortIndex":"1"})", "invalid type: string \"1\", expected usize"},
      {R"(["p"])", "invalid length 1, expected struct ProviderSortUpdate with 2 elements"},
  });
  EXPECT_EQ(tree_error<std::vector<ProviderSortUpdate>>(R"([{"id":"a","sortIndex":1},{}])"), "missing field `id`");
}

TEST(UniversalModelRecords, ReadAndWriteBack) {
  round_trips<UniversalProviderModels>({
      "{}",
      R"({"claude":{"model":"m","haikuModel":"h","sonnetModel":"s","opusModel":"o"},"codex":{"model":"gpt","reasoningEffort":"high"},"gemini":{"model":"g"}})",
      R"({"claude":{}})",
  });
  normalizes<UniversalProviderModels>({
      {R"({"claude":null,"codex":{"reasoningEffort":null,"model":" x "},"grok":{}})", R"({"codex":{"model":" x "}})"},
      {R"([null,null,[null]])", R"({"gemini":{}})"},
  });
  normalizes<ClaudeModelConfig>({{R"(["a","b","c","d"])", R"({"model":"a","haikuModel":"b","sonnetModel":"c","opusModel":"d"})"}});
}

TEST(UniversalModelRecords, Errors) {
  fails<ClaudeModelConfig>({
      {R"(["a","b","c"])", "invalid length 3, expected struct ClaudeModelConfig with 4 elements"},
      {R"({"model":5})", "invalid type: integer `5`, expected a string"},
      {R"({"opusModel":{}})", "invalid type: map, expected a string"},
  });
  fails<GeminiModelConfig>({{"[]", "invalid length 0, expected struct GeminiModelConfig with 1 element"}});
  fails<UniversalProviderModels>({{R"({"codex":"gpt"})", "invalid type: string \"gpt\", expected struct CodexModelConfig"}});
}
