// Records that mirror data of other parties: the Google sign-in redirect, Copilot model billing, the
// skills directory's search hits and VS Code's profile flags.
#include <gtest/gtest.h>

#include "model/copilot_records.h"
#include "model/google_callback.h"
#include "model/skills_sh.h"
#include "model/vscode_profile.h"
#include "record_check.h"

using namespace record_check;
using namespace vellmar::model;

namespace {
std::string query_error(std::string_view query) {
  try {
    decode_google_callback_query(query);
  } catch (const DecodeError& e) {
    return std::string(CALLBACK_QUERY_ERROR_PREFIX) + e.display();
  }
  return "";
}
}  // namespace

TEST(GoogleCallbackQueryRecord, DecodesTheQueryString) {
  auto q = decode_google_callback_query("state=abc&code=4%2F0Ab&scope=email+openid&authuser=0");
  EXPECT_EQ(q.state_, "abc");
  EXPECT_EQ(q.code_, "4/0Ab");
  EXPECT_FALSE(q.error_);
  q = decode_google_callback_query("state=a%2Bb+c&&error=access_denied&code");
  EXPECT_EQ(q.state_, "a+b c");
  EXPECT_EQ(q.error_, "access_denied");
  EXPECT_EQ(q.code_, "");  // present without a value: empty, not absent
  // a stray "%" stays as it is; invalid UTF-8 is replaced
  q = decode_google_callback_query("state=%zz%4&code=%FF");
  EXPECT_EQ(q.state_, "%zz%4");
  EXPECT_EQ(q.code_, "\xEF\xBF\xBD");
  // an encoded key matches too
  EXPECT_EQ(decode_google_callback_query("%73tate=x").state_, "x");
  EXPECT_EQ(query_of_target("/callback?state=s&code=c?x"), "state=s&code=c?x");
  EXPECT_EQ(query_of_target("/callback"), "");
}

TEST(GoogleCallbackQueryRecord, Errors) {
  EXPECT_EQ(query_error("error=access_denied"), "Failed to deserialize query string: missing field `state`");
  EXPECT_EQ(query_error(""), "Failed to deserialize query string: missing field `state`");
  EXPECT_EQ(query_error("state=s&code=a&code=b"), "Failed to deserialize query string: duplicate field `code`");
  EXPECT_EQ(query_error("state=s&state=t"), "Failed to deserialize query string: duplicate field `state`");
  EXPECT_EQ(query_error("state=s&scope=a&scope=b"), "");  // unknown keys are never checked
}

TEST(OutsideReplyRecords, Read) {
  EXPECT_FALSE(from_text<CopilotModelBilling>(R"({"multiplier":1})").auto_discount_);
  EXPECT_TRUE(from_text<CopilotModelBilling>(R"({"auto_discount":true,"is_premium":false})").auto_discount_);
  EXPECT_FALSE(from_text<CopilotModelBilling>("[]").auto_discount_);
  EXPECT_TRUE(from_text<CopilotModelBilling>("[true]").auto_discount_);
  EXPECT_FALSE(from_text<std::optional<CopilotModelBilling>>("null"));
  EXPECT_TRUE(from_text<VsCodeUseDefaultFlags>(R"({"languageModels":true,"settings":false})").language_models_);
  EXPECT_FALSE(from_text<VsCodeUseDefaultFlags>("{}").language_models_);
  EXPECT_FALSE(from_text<std::optional<VsCodeUseDefaultFlags>>("null"));
  auto hit = from_text<SkillsShApiSkill>(
      R"({"id":"o/r/s","skillId":"s","name":"S","installs":18446744073709551615,"source":"o/r","topSource":"x"})");
  EXPECT_EQ(hit.installs_, 18446744073709551615u);
  EXPECT_EQ(hit.source_, "o/r");
  EXPECT_EQ(from_text<SkillsShApiSkill>(R"(["i","s","n",3,"src"])").installs_, 3u);
}

TEST(OutsideReplyRecords, Errors) {
  fails<SkillsShApiSkill>({
      {R"({"id":"i","skillId":"s","name":"n","installs":1})", "missing field `source`"},
      {R"({"id":"i","skillId":"s","name":"n","installs":-1,"source":"x"})", "invalid value: integer `-1`, expected u64"},
      {R"(["i","s","n",1])", "invalid length 4, expected struct SkillsShApiSkill with 5 elements"},
  });
  // read from the reply's text, with the position behind the message
  EXPECT_EQ(text_error<SkillsShApiSkill>(R"({"id":"i","skillId":"s","name":"n","installs":12.5,"source":"x"})"),
            "invalid type: floating point `12.5`, expected u64 at line 1 column 50");
  fails<CopilotModelBilling>({{R"({"auto_discount":"yes"})", "invalid type: string \"yes\", expected a boolean"}});
  fails<VsCodeUseDefaultFlags>({{R"({"languageModels":null})", "invalid type: null, expected a boolean"}});
  EXPECT_EQ(tree_error<VsCodeUseDefaultFlags>("[true,false]"), "invalid length 2, expected fewer elements in array");
}
