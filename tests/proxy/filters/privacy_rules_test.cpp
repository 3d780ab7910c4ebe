#include "proxy/filters/privacy_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace vellmar;
using namespace vellmar::proxy;

TEST(PrivacyRules, RuleAndAllowlistReadTheirKeysFromToml) {
  TomlRule rule = read_toml_rule(R"(id = "generic-api-key"
regex = '''(?i)key\s*=\s*([a-z0-9]{32})'''
keywords = ["key", "token"]
entropy = 3.5
secretGroup = 1
description = "unknown keys are dropped"
Id = "a key of another case is unknown too"

[[allowlists]]
regexes = ['''^test''']
regexTarget = "match"
stopwords = ["example"]
condition = "AND"
paths = ['''\.md$''']
note = 1

[[allowlists]]
stopwords = []
)");
  EXPECT_EQ(rule.id_, "generic-api-key");
  EXPECT_EQ(rule.regex_, R"((?i)key\s*=\s*([a-z0-9]{32}))");
  EXPECT_EQ(rule.keywords_, (std::vector<std::string>{"key", "token"}));
  EXPECT_EQ(rule.entropy_, 3.5);
  EXPECT_EQ(rule.secret_group_, 1u);
  ASSERT_TRUE(rule.allowlists_);
  ASSERT_EQ(rule.allowlists_->size(), 2u);
  const TomlAllowlist& first = (*rule.allowlists_)[0];
  EXPECT_EQ(first.regexes_, (std::vector<std::string>{"^test"}));
  EXPECT_EQ(first.regex_target_, "match");
  EXPECT_EQ(first.stopwords_, (std::vector<std::string>{"example"}));
  EXPECT_EQ(first.condition_, "AND");
  EXPECT_EQ(first.paths_, (std::vector<std::string>{R"(\.md$)"}));
  EXPECT_EQ((*rule.allowlists_)[1], (TomlAllowlist{.stopwords_ = std::vector<std::string>{}}));

  EXPECT_EQ(read_toml_rule(""), TomlRule{});
  EXPECT_EQ(read_toml_allowlist("condition = \"OR\"\n").condition_, "OR");
}

TEST(PrivacyRules, MalformedOrMistypedTextFails) {
  try {
    read_toml_rule("id = \"a\"\nregex = \n");
    FAIL();
  } catch (const model::DecodeError& e) {
    ASSERT_TRUE(e.position());
    EXPECT_EQ(e.position()->line, 2u);
  }
  EXPECT_THROW(read_toml_rule("id = \"a\"\nid = \"b\"\n"), model::DecodeError);  // a repeated key
  EXPECT_THROW(read_toml_rule("keywords = \"key\"\n"), model::DecodeError);
  EXPECT_THROW(read_toml_rule("secretGroup = -1\n"), model::DecodeError);
  EXPECT_THROW(read_toml_rule("allowlists = [1]\n"), model::DecodeError);
}

}  // namespace
