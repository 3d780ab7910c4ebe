#include <gtest/gtest.h>

#include "core/error.h"
#include "model/openclaw.h"
#include "record_check.h"

#include <limits>

using namespace record_check;
using namespace vellmar::model;

TEST(OpenClawModelRecords, ReadAndWriteBack) {
  round_trips<OpenClawModelEntry>({
      R"({"id":"m"})",
      R"({"id":"m","name":"M","alias":"a","cost":{"input":1.5,"output":3.0,"cacheRead":0.1},"contextWindow":4294967295,"reasoning":true,"input":["text"]})",
  });
  normalizes<OpenClawModelEntry>({
      // kept keys follow the named ones, in the order read; null named keys are absent
      {R"({"zeta":1,"id":"m","alpha":{"b":[2]},"name":null,"cost":null})", R"({"id":"m","zeta":1,"alpha":{"b":[2]}})"},
  });
  normalizes<OpenClawModelCost>({
      {R"({"cacheWrite":2,"cacheRead":1,"output":4,"input":3})",
       R"({"input":3.0,"output":4.0,"cacheWrite":2,"cacheRead":1})"},
  });
  normalizes<OpenClawDefaultModel>({
      {R"({"primary":"p"})", R"({"primary":"p"})"},
      {R"({"fallbacks":[],"primary":"p","x":null})", R"({"primary":"p","x":null})"},
      {R"({"x":true,"fallbacks":["a","b"],"primary":"p"})", R"({"primary":"p","fallbacks":["a","b"],"x":true})"},
  });
  auto e = from_text<OpenClawModelEntry>(R"({"id":"m","b":1,"a":2})");
  EXPECT_FALSE(e.name_ || e.alias_ || e.cost_ || e.context_window_);
  EXPECT_EQ(e.other_.size(), 2u);
  // a kept key given twice keeps its last value, in its first place
  EXPECT_EQ(to_text(from_text<OpenClawModelEntry>(R"({"a":1,"id":"m","b":2,"a":3})")), R"({"id":"m","a":3,"b":2})");
}

TEST(OpenClawModelRecords, Errors) {
  fails<OpenClawModelEntry>({
      {R"({"name":"n"})", "missing field `id`"},
      {R"({"id":"m","contextWindow":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"m","contextWindow":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"m","contextWindow":"8k"})", "invalid type: string \"8k\", expected u32"},
      {R"({"id":"m","cost":{"input":1}})", "missing field `output`"},
      {R"({"id":"m","cost":{"input":"1","output":1}})", "invalid type: string \"1\", expected f64"},
      {R"(["m"])", "invalid type: sequence, expected struct OpenClawModelEntry"},
      {"7", "invalid type: integer `7`, expected struct OpenClawModelEntry"},
  });
  fails<OpenClawDefaultModel>({
      {R"({"fallbacks":["a"]})", "missing field `primary`"},
      {R"({"primary":"p","fallbacks":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"primary":"p","fallbacks":null})", "invalid type: null, expected a sequence"},
  });
  EXPECT_EQ(text_error<OpenClawModelEntry>(R"({"id":"a","alias":"x","id":"b"})"), "duplicate field `id` at line 1 column 26");
  // a cost whose number is not finite is not written as null (which could not be read back)
  OpenClawModelCost cost{std::numeric_limits<double>::infinity(), 1, {}};
  EXPECT_THROW(to_text(cost), vellmar::AppError);
}

TEST(OpenClawAgentsDefaultsRecords, ReadAndWriteBack) {
  round_trips<OpenClawAgentsDefaults>({
      "{}",
      R"({"model":{"primary":"anthropic/claude","fallbacks":["openai/gpt"]},)"
      R"("models":{"zeta/m":{"alias":"z"},"alpha/m":{"alias":"a","params":{"t":1}},"b/m":{}},"workspace":"~/w","maxConcurrent":4})",
  });
  normalizes<OpenClawAgentsDefaults>({
      {R"({"model":null,"models":null,"sandbox":{"mode":"off"}})", R"({"sandbox":{"mode":"off"}})"},
  });
  auto d = from_text<OpenClawAgentsDefaults>(R"({"models":{"x":{"alias":"X","k":[1]}}})");
  ASSERT_TRUE(d.models_);
  ASSERT_NE(d.models_->find("x"), nullptr);
  EXPECT_EQ(d.models_->find("x")->alias_, "X");
  EXPECT_EQ(to_text(d.models_->find("x")->other_), R"({"k":[1]})");
  // the catalogue alone, as the catalogue command takes it, keeps its order
  round_trips<OpenClawModelCatalog>({R"({"b":{"alias":"B"},"a":{}})"});
}

TEST(OpenClawAgentsDefaultsRecords, Errors) {
  fails<OpenClawAgentsDefaults>({
      {"[]", "invalid type: sequence, expected struct OpenClawAgentsDefaults"},
      {R"({"models":[]})", "invalid type: sequence, expected a map"},
      {R"({"models":{"x":{"alias":5}}})", "invalid type: integer `5`, expected a string"},
      {R"({"models":{"x":[]}})", "invalid type: sequence, expected struct OpenClawModelCatalogEntry"},
      {R"({"model":"p"})", "invalid type: string \"p\", expected struct OpenClawDefaultModel"},
  });
  EXPECT_EQ(text_error<OpenClawModelCatalogEntry>(R"({"alias":"a","alias":"b"})"), "duplicate field `alias` at line 1 column 20");
  EXPECT_EQ(text_error<OpenClawAgentsDefaults>(R"({"model":null,"model":null})"), "duplicate field `model` at line 1 column 21");
}

TEST(OpenClawToolsRecords, ReadAndWriteBack) {
  round_trips<OpenClawToolsConfig>({
      "{}",
      R"({"profile":"coding","allow":["read"],"deny":["exec"],"exec":{"host":"sandbox"},"web":{"search":{"enabled":true}}})",
  });
  normalizes<OpenClawToolsConfig>({
      {R"({"exec":{"a":1},"allow":["read"],"profile":"coding"})", R"({"profile":"coding","allow":["read"],"exec":{"a":1}})"},
      {R"({"deny":[],"allow":[],"profile":null})", "{}"},
  });
  auto t = from_text<OpenClawToolsConfig>("{}");
  EXPECT_FALSE(t.profile_);
  EXPECT_TRUE(t.allow_.empty() && t.deny_.empty() && t.other_.empty());
}

TEST(OpenClawToolsRecords, Errors) {
  fails<OpenClawToolsConfig>({
      {R"({"allow":null})", "invalid type: null, expected a sequence"},
      {R"({"deny":"exec"})", "invalid type: string \"exec\", expected a sequence"},
      {"[]", "invalid type: sequence, expected struct OpenClawToolsConfig"},
      {"null", "invalid type: null, expected struct OpenClawToolsConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct OpenClawToolsConfig"},
  });
  EXPECT_EQ(text_error<OpenClawToolsConfig>(R"({"profile":"a","profile":"b"})"), "duplicate field `profile` at line 1 column 24");
}
