#include <gtest/gtest.h>

#include "model/model_list.h"
#include "model/pricing.h"
#include "model/zcode_model.h"
#include "record_check.h"

using namespace record_check;
using namespace vellmar::model;

TEST(ModelListRecords, ReadAndWriteBack) {
  round_trips<ModelPricingInfo>({
      R"({"modelId":"m","displayName":"M","inputCostPerMillion":"3","outputCostPerMillion":"15",)"
      R"("cacheReadCostPerMillion":"0.30","cacheCreationCostPerMillion":"3.75"})",
  });
  normalizes<ModelPricingInfo>({
      {R"(["m","M","1","2","3","4"])",
       R"({"modelId":"m","displayName":"M","inputCostPerMillion":"1","outputCostPerMillion":"2","cacheReadCostPerMillion":"3","cacheCreationCostPerMillion":"4"})"},
      {R"({"modelId":"m","displayName":"M","inputCostPerMillion":"1","outputCostPerMillion":"2","cacheReadCostPerMillion":"3","cacheCreationCostPerMillion":"4","x":1})",
       R"({"modelId":"m","displayName":"M","inputCostPerMillion":"1","outputCostPerMillion":"2","cacheReadCostPerMillion":"3","cacheCreationCostPerMillion":"4"})"},
  });
  round_trips<ModelEntry>({
      R"({"id":"gpt"})",
      R"({"id":"gpt","owned_by":"openai","supported_endpoint_types":["openai",{"k":1.5}]})",
  });
  round_trips<ModelsResponse>({"{}", R"({"data":[{"id":"a"},{"id":"b","owned_by":"o"}],"models":[{"name":"x"}]})"});
  normalizes<ModelsResponse>({{R"({"object":"list","data":null})", "{}"}});
  round_trips<ZCodeModelLimit>({"{}", R"({"context":18446744073709551615,"output":8192})"});
  normalizes<ZCodeModelLimit>({
      {R"({"context":null,"output":8192,"input":3})", R"({"output":8192})"},
      {R"({"context":null})", "{}"},
      {"[1,null]", R"({"context":1})"},
  });
  round_trips<ZCodeModelModalities>({R"({"input":["text","image"],"output":["text"]})"});
  normalizes<ZCodeModelModalities>({{"{}", R"({"input":[],"output":[]})"}, {"[]", R"({"input":[],"output":[]})"}});
}

TEST(ModelListRecords, Errors) {
  fails<ModelPricingInfo>({
      {R"({"modelId":"m","outputCostPerMillion":"1"})", "missing field `displayName`"},
      {R"({"modelId":"m","displayName":"M","inputCostPerMillion":3})", "invalid type: integer `3`, expected a string"},
      {R"(["m","M","1","2","3"])", "invalid length 5, expected struct ModelPricingInfo with 6 elements"},
  });
  EXPECT_EQ(tree_error<ModelPricingInfo>(R"(["m","M","1","2","3","4","5"])"),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(text_error<ModelPricingInfo>(R"({"modelId":"a","modelId":"b"})"), "duplicate field `modelId` at line 1 column 24");
  fails<ModelEntry>({
      {R"({"owned_by":"o"})", "missing field `id`"},
      {R"({"id":"a","owned_by":1})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct ModelEntry with 3 elements"},
  });
  fails<ModelsResponse>({{R"({"data":[{"owned_by":"o"}]})", "missing field `id`"}});
  fails<ZCodeModelLimit>({
      {R"({"context":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"output":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"[1]", "invalid length 1, expected struct ZCodeModelLimit with 2 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct ZCodeModelLimit"},
  });
  fails<ZCodeModelModalities>({
      {R"({"input":null})", "invalid type: null, expected a sequence"},
      {R"({"output":[1]})", "invalid type: integer `1`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct ZCodeModelModalities"},
  });
}

TEST(ModelListRecords, FetchedModelsDropNonChatKindsUnlessAsked) {
  auto models = vellmar::model::from_text<std::vector<ModelEntry>>(
      R"([{"id":"emb","supported_endpoint_types":["embeddings","openai"]},)"
      R"({"id":"chat","owned_by":"o","supported_endpoint_types":["openai","embeddings"]},)"
      R"({"id":"empty","supported_endpoint_types":[]},)"
      R"({"id":"img","supported_endpoint_types":["image-generation"]},)"
      R"({"id":"vid","supported_endpoint_types":["openai-video"]},)"
      R"({"id":"rerank","supported_endpoint_types":["jina-rerank"]},)"
      R"({"id":"cased","supported_endpoint_types":["Embeddings"]},)"
      R"({"id":"text","supported_endpoint_types":"embeddings"},)"
      R"({"id":"plain"}])");
  EXPECT_EQ(vellmar::model::to_text(filter_fetched_models(models, false)),
            R"([{"id":"chat","ownedBy":"o"},{"id":"empty","ownedBy":null},{"id":"cased","ownedBy":null},)"
            R"({"id":"text","ownedBy":null},{"id":"plain","ownedBy":null}])");
  EXPECT_EQ(filter_fetched_models(models, true).size(), models.size());
}
