#include "formats/yaml_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::formats;
namespace yaml = vellmar::formats::yaml;

YamlValue read(std::string_view text) {
  yaml::ReadResult r = yaml::read_document(text);
  EXPECT_FALSE(r.error) << text;
  return r.value.value_or(YamlValue::null());
}

TEST(YamlValueConversion, JsonBecomesYamlOfTheSameKindsInTheSameOrder) {
  YamlValue v = json_to_yaml_value(json::parse(
      R"({"zeta":1,"alpha":"true","mid":"007","n":null,"b":false,"u":18446744073709551615,"d":1.5,"w":1.0,
          "nested":{"k":[1,"x",{"z":2}]}})"));
  ASSERT_TRUE(v.is_mapping());
  std::vector<std::string> keys;
  for (const YamlPair& p : v.pairs()) keys.push_back(p.key.text());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "n", "b", "u", "d", "w", "nested"}));
  EXPECT_EQ(v.get("zeta")->kind(), YamlValue::Kind::Int);
  // Strings that look like other scalars stay strings.
  EXPECT_TRUE(v.get("alpha")->is_string());
  EXPECT_EQ(v.get("mid")->text(), "007");
  EXPECT_TRUE(v.get("n")->is_null());
  EXPECT_EQ(v.get("b")->kind(), YamlValue::Kind::Bool);
  EXPECT_EQ(v.get("u")->as_uint(), 18446744073709551615u);
  EXPECT_EQ(v.get("d")->kind(), YamlValue::Kind::Float);
  EXPECT_EQ(v.get("w")->kind(), YamlValue::Kind::Float);
  EXPECT_EQ(yaml::emit_document(*v.get("nested")), "k:\n  - 1\n  - x\n  - z: 2\n");
}

TEST(YamlValueConversion, JsonSurvivesTheRoundTrip) {
  for (const char* text : {R"({"b":1,"a":{"d":[true,null,-3,2.5,1e20,"true","007","",""],"c":{}},"e":[]})",
                           R"([{"command":"npx","args":["-y","@scope/pkg"],"env":{"K":"a: b #c"}}])",
                           R"("line\nnext\t\"q\"\u0001 \u00e9\u2028")", "0", "null", R"({})"}) {
    json::value original = json::parse(text);
    json::value back = yaml_to_json_value(json_to_yaml_value(original));
    EXPECT_EQ(json::to_compact(back), json::to_compact(original)) << text;
    // Integer and float kinds stay apart.
    EXPECT_EQ(json::to_pretty(back), json::to_pretty(original));
  }
}

TEST(YamlValueConversion, YamlBecomesJsonWithScalarKeysAsText) {
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"a: 1\nb: 0x1F\nc: 1.5\nd: ~\ne: True\nf: yes\ng: '007'\n",
       R"({"a":1,"b":31,"c":1.5,"d":null,"e":true,"f":"yes","g":"007"})"},
      {"42: a\ntrue: b\nk: !!str 12\nt: !custom {x: 1}\n", R"({"42":"a","true":"b","k":"12","t":{"x":1}})"},
      {"base: &b {x: 1}\nuse: *b\n", R"({"base":{"x":1},"use":{"x":1}})"},
      {"text: |\n  two\n  lines\n", R"({"text":"two\nlines\n"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_compact(yaml_to_json_value(read(c.yaml))), json::to_compact(json::parse(c.json))) << c.yaml;
}

TEST(YamlValueConversion, WhatTheOtherSideCannotHoldFailsWithTheConversionTexts) {
  struct Case {
    const char* yaml;
    const char* error_start;
  } cases[] = {
      {"? [a, b]\n: v\n", "配置错误: Failed to serialize YAML value: "},
      {"? {a: 1}\n: v\n", "配置错误: Failed to serialize YAML value: "},
      {"~: v\n", "配置错误: Failed to convert YAML to JSON: "},
      {"!k key: v\n", "配置错误: Failed to convert YAML to JSON: "},
      {"a: .inf\n", "配置错误: Failed to convert YAML to JSON: "},
      {"a: .nan\n", "配置错误: Failed to convert YAML to JSON: "},
  };
  for (const Case& c : cases) {
    YamlValue v = read(c.yaml);
    std::string text = error_display([&] { yaml_to_json_value(v); });
    EXPECT_EQ(text.rfind(c.error_start, 0), 0u) << c.yaml << " -> " << text;
  }
  // Keys that differ in YAML but not as JSON text.
  YamlValue same_text = YamlValue::mapping({{YamlValue::integer(1), YamlValue::string("a")},
                                            {YamlValue::string("1"), YamlValue::string("b")}});
  std::string dup = error_display([&] { yaml_to_json_value(same_text); });
  EXPECT_EQ(dup.rfind("配置错误: Failed to convert YAML to JSON: ", 0), 0u) << dup;

  std::string text = error_display([] { json_to_yaml_value(json::value(std::numeric_limits<double>::infinity())); });
  EXPECT_EQ(text.rfind("配置错误: Failed to serialize JSON value: ", 0), 0u) << text;
}

}  // namespace
