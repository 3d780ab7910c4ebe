#include "tools/dsh/dsh_yaml_guard.h"

#include <gtest/gtest.h>

namespace vellmar::tools {
namespace {

using formats::yaml::Value;

const Value& new_entry() {
  static const Value entry = Value::mapping({formats::yaml::Pair{Value::string("id"), Value::string("new")}});
  return entry;
}

std::string append(std::string_view text) {
  return splice_dsh_patch_entry(text, parse_dsh_patch_sequence(text).size(), false, 0, &new_entry());
}

std::string replace(std::string_view text, std::size_t index) {
  return splice_dsh_patch_entry(text, parse_dsh_patch_sequence(text).size(), true, index, &new_entry());
}

std::string remove_at(std::string_view text, std::size_t index) {
  return splice_dsh_patch_entry(text, parse_dsh_patch_sequence(text).size(), true, index, nullptr);
}

std::string config_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Config) << e.display();
    return e.text();
  }
  return "<no error>";
}

TEST(DshPatchRead, ShapesAndReaderErrors) {
  EXPECT_TRUE(parse_dsh_patch_sequence("").empty());
  EXPECT_TRUE(parse_dsh_patch_sequence("# nothing\n\n").empty());
  EXPECT_TRUE(parse_dsh_patch_sequence("null\n").empty());
  EXPECT_EQ(parse_dsh_patch_sequence("- a\n- b: 1\n").size(), 2u);
  for (const char* text : {"a: 1\n", "scalar\n", "!t [a]\n"}) {
    EXPECT_EQ(config_text([&] { parse_dsh_patch_sequence(text); }), "DeepSeek Harness profile must be a YAML sequence")
        << text;
  }
  std::string bad = config_text([] { parse_dsh_patch_sequence("- a: [1\n- b\n"); });
  EXPECT_EQ(bad.rfind("Invalid DeepSeek Harness profile YAML: ", 0), 0u) << bad;
  EXPECT_NE(bad.find(" at line "), std::string::npos) << bad;
}

TEST(DshPatchSplice, AppendKeepsEveryOtherByte) {
  const std::string entry = "- id: new\n";
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"", entry},
      {"# header\n", "# header\n" + entry},
      {"[]\n", entry},
      {"# a\n[]\n# b\n", "# a\n# b\n" + entry},
      {"# a\n---\nnull\n  \n", "# a\n  \n" + entry},
      {"# keep: me\n- a: 1  # note\n\n# trailing\n", "# keep: me\n- a: 1  # note\n\n# trailing\n" + entry},
      {"- a: 1", "- a: 1\n" + entry},
  };
  for (const auto& c : cases) EXPECT_EQ(append(c.text), c.expected) << c.text;
}

TEST(DshPatchSplice, RemoveAndReplaceKeepTheRest) {
  EXPECT_EQ(remove_at("# c\n- a: 1\n", 0), "# c\n[]\n");
  const std::string three = "# head\n- a\n# about b\n- b\n# after b\n- c\n";
  EXPECT_EQ(remove_at(three, 1), "# head\n- a\n# about b\n- c\n");
  EXPECT_EQ(replace(three, 1), "# head\n- a\n# about b\n- id: new\n- c\n");
  EXPECT_EQ(replace(three, 2), "# head\n- a\n# about b\n- b\n# after b\n- id: new\n");

  // Removing what is not there changes nothing; a document without entries keeps its comments only.
  std::string text = "# x\n- a\n";
  EXPECT_EQ(splice_dsh_patch_entry(text, 1, false, 0, nullptr), text);
  EXPECT_EQ(splice_dsh_patch_entry("# c\n\nnull\n", 0, false, 0, nullptr), "# c\n\n[]\n");

  EXPECT_EQ(replace("- a: 1\r\n# x\r\n- b: 2\r\n- c: 3\r\n", 1), "- a: 1\r\n# x\r\n- id: new\n- c: 3\r\n");
  EXPECT_EQ(replace("-\n  a: 1\n- b\n", 0), "- id: new\n- b\n");
}

TEST(DshPatchSplice, RefusalsLeaveNothingHalfDone) {
  EXPECT_EQ(config_text([] { append("[a, b]\n"); }), "Use block-style YAML for the DeepSeek Harness profile");
  EXPECT_EQ(config_text([] { append("  - a\n  - b\n"); }), "Use block-style YAML for the DeepSeek Harness profile");
  EXPECT_EQ(append("- a\n- b\n"), "- a\n- b\n- id: new\n");

  const std::string tagged = "- a: 1\n  f: !!js function() {}\n- b\n";
  EXPECT_EQ(config_text([&] { replace(tagged, 0); }),
            "This DeepSeek Harness profile entry uses YAML tags (such as !!js), anchors or aliases; edit it in "
            "cordis.patch.yml directly");
  EXPECT_EQ(remove_at(tagged, 0), "- b\n");
  EXPECT_EQ(replace(tagged, 1), "- a: 1\n  f: !!js function() {}\n- id: new\n");

  EXPECT_EQ(config_text([] { remove_at("- &x {a: 1}\n- *x\n", 0); }),
            "This change would leave a YAML alias without its anchor; edit cordis.patch.yml directly");
  // An anchor defined twice: removing the second definition would quietly re-point the later alias.
  EXPECT_EQ(config_text([] { remove_at("- &x 1\n- &x 2\n- *x\n", 1); }),
            "This change would leave a YAML alias without its anchor; edit cordis.patch.yml directly");
  EXPECT_EQ(remove_at("- &x 1\n- &x 2\n- *x\n", 0), "- &x 2\n- *x\n");
}

TEST(DshDynamicYamlScan, Lines) {
  struct Case {
    const char* line;
    bool dynamic;
  } cases[] = {
      {"- !!js x", true},
      {"  key: !tag v", true},
      {"  a: [&x 1]", true},
      {"  a: {k: *x}", true},
      {"  a: [1, *x]", true},
      {"  <<: *base", true},
      {"  k: v <<: w", true},
      {"&a", true},
      {"- - *x", true},
      {"  a: \"&x *y !z\"", false},
      {"  a: 'it''s &x'", false},
      {"  a: word &x", false},
      {"  a: \"q\"&x", false},
      {"  a: 1 # &x *y", false},
      {"  a: b#&x", false},
      {"- -*x", false},
      {"  ? *x", true},
      {"  ?*x", false},
      {"  a: don't *x", false},
      {"  a: \"<<:\"", false},
      {"  a: \"open &x", false},
      {"  url: http://h/p?a=1&b=2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(line_has_dynamic_yaml(c.line), c.dynamic) << c.line;
}

TEST(DshYamlErrorPath, AttachAndAttribute) {
  AppError parse_error = AppError::config("Invalid DeepSeek Harness profile YAML: x at line 1 column 2");
  EXPECT_EQ(attach_dsh_yaml_error_path("/d/profiles/web/cordis.patch.yml", parse_error).text(),
            "Invalid DeepSeek Harness profile YAML: x at line 1 column 2 (/d/profiles/web/cordis.patch.yml)");
  AppError other = AppError::config("DeepSeek Harness profile must be a YAML sequence");
  EXPECT_EQ(attach_dsh_yaml_error_path("/p", other).text(), other.text());

  std::vector<std::filesystem::path> targets{"/d/.credentials.yaml", "/d/profiles/web/cordis.patch.yml",
                                             "/d/profiles/desktop/cordis.patch.yml"};
  std::vector<std::string> texts{"a: [", "key: value\n", "- [\n"};
  AppError reported = attribute_dsh_yaml_error(targets, texts, parse_error);
  EXPECT_EQ(reported.text().rfind("Invalid DeepSeek Harness profile YAML: ", 0), 0u);
  EXPECT_NE(reported.text().find("(/d/profiles/desktop/cordis.patch.yml)"), std::string::npos) << reported.text();

  std::vector<std::string> readable{"a: [", "- a\n", "- b\n"};
  EXPECT_EQ(attribute_dsh_yaml_error(targets, readable, parse_error).text(), parse_error.text());
  EXPECT_EQ(attribute_dsh_yaml_error(targets, texts, other).text(), other.text());
}

}  // namespace
}  // namespace vellmar::tools
