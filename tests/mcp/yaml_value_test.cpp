#include "mcp/yaml_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace {

using namespace vellmar;
using namespace vellmar::mcp;

std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.display();
  }
  ADD_FAILURE() << "no AppError";
  return {};
}

std::string to_yaml_text(std::string_view json_text) { return yaml_emit(json_to_yaml_value(json::parse(json_text))); }

TEST(YamlValue, JsonBecomesBlockYamlInKeyOrderWithEveryKindKept) {
  struct Case {
    const char* json;
    const char* yaml;
  } cases[] = {
      {R"({"zeta":1,"alpha":2,"mid":3})", "zeta: 1\nalpha: 2\nmid: 3\n"},
      // Strings that a reader could take for something else stay strings.
      {R"({"a":"true","b":"007","c":"1e3","d":"null","e":"yes","f":"","g":"-y","h":"a: b","i":"#x"})",
       "a: \"true\"\nb: \"007\"\nc: \"1e3\"\nd: \"null\"\ne: \"yes\"\nf: \"\"\ng: \"-y\"\nh: \"a: b\"\ni: \"#x\"\n"},
      {R"({"z":null,"t":true,"f":false,"i":-5,"u":18446744073709551615,"d":1.5,"w":1.0,"e":1e20})",
       "z: null\nt: true\nf: false\ni: -5\nu: 18446744073709551615\nd: 1.5\nw: 1.0\ne: 1.0e+20\n"},
      {R"({"command":"npx","args":["-y","@scope/pkg"],"env":{"KEY":"v 1"},"empty":{},"none":[]})",
       "command: npx\nargs:\n  - \"-y\"\n  - \"@scope/pkg\"\nenv:\n  KEY: \"v 1\"\nempty: {}\nnone: []\n"},
      {R"([{"a":1,"b":[2,[3]]},"x"])", "- a: 1\n  b:\n    - 2\n    - - 3\n- x\n"},
      {R"("line\nnext\t\"q\"\u0001")", "\"line\\nnext\\t\\\"q\\\"\\x01\"\n"},
      {R"(7)", "7\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_yaml_text(c.json), c.yaml) << c.json;
    // And back: the same JSON value, kinds and key order included.
    json::value back = yaml_to_json_value(json_to_yaml_value(json::parse(c.json)));
    EXPECT_EQ(json::to_compact(back), json::to_compact(json::parse(c.json))) << c.json;
  }
}

TEST(YamlValue, ReadsTheCoreSchemaAndTurnsItIntoJson) {
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"a: 1\nb: -2\nc: 0x1F\nd: 0o17\ne: 1.5\nf: 1e3\ng: .5\n", R"({"a":1,"b":-2,"c":31,"d":15,"e":1.5,"f":1E3,"g":0.5})"},
      {"a: ~\nb: null\nc:\nd: True\ne: FALSE\nf: yes\ng: '007'\nh: \"1\"\n",
       R"({"a":null,"b":null,"c":null,"d":true,"e":false,"f":"yes","g":"007","h":"1"})"},
      {"a: !!str 12\nb: !!int \"7\"\nc: !!float 2\nd: ! 5\n", R"({"a":"12","b":7,"c":2.0,"d":"5"})"},
      {"base: &b {x: 1}\nuse: *b\n", R"({"base":{"x":1},"use":{"x":1}})"},
      // Scalar keys become their text.
      {"42: a\ntrue: b\n1.5: c\nk: d\n", R"({"42":"a","true":"b","1.5":"c","k":"d"})"},
      {"text: |\n  two\n  lines\n", R"({"text":"two\nlines\n"})"},
      {"", "null"},
      {"# only a comment\n", "null"},
  };
  for (const Case& c : cases) {
    json::value got = yaml_to_json_value(yaml_parse(c.yaml));
    EXPECT_EQ(json::to_compact(got), json::to_compact(json::parse(c.json))) << c.yaml;
  }
}

TEST(YamlValue, WhatJsonCannotHoldFailsWithTheConversionTexts) {
  struct Case {
    const char* yaml;
    const char* error_start;
  } cases[] = {
      {"? [a, b]\n: v\n", "配置错误: Failed to serialize YAML value: "},
      {"? {a: 1}\n: v\n", "配置错误: Failed to serialize YAML value: "},
      {"~: v\n", "配置错误: Failed to convert YAML to JSON: "},
      {"a: !custom x\n", "配置错误: Failed to convert YAML to JSON: "},
      {"a: !custom {b: 1}\n", "配置错误: Failed to convert YAML to JSON: "},
      {"a: .inf\n", "配置错误: Failed to convert YAML to JSON: "},
      {"a: .nan\n", "配置错误: Failed to convert YAML to JSON: "},
  };
  for (const Case& c : cases) {
    YamlValue v = yaml_parse(c.yaml);
    std::string text = error_text([&] { yaml_to_json_value(v); });
    EXPECT_EQ(text.rfind(c.error_start, 0), 0u) << c.yaml << " -> " << text;
  }
  // A non-finite number has no JSON text.
  std::string text = error_text([] { json_to_yaml_value(json::value(std::numeric_limits<double>::infinity())); });
  EXPECT_EQ(text.rfind("配置错误: Failed to serialize JSON value: ", 0), 0u) << text;
}

TEST(YamlValue, ReaderRefusesRepeatsSecondDocumentsAndBrokenText) {
  for (const char* bad : {"a: 1\na: 2\n", "a: 1\n---\nb: 2\n", "a: [1, 2\n", "a: b: c\n", "a: !!int x\n"}) {
    EXPECT_THROW(yaml_parse(bad), YamlReadError) << bad;
  }
  try {
    yaml_parse("a: 1\nb: [\n");
    ADD_FAILURE();
  } catch (const YamlReadError& e) {
    EXPECT_GT(e.line(), 0);
    EXPECT_NE(std::string(e.what()).find(" at line "), std::string::npos);
  }
}

TEST(YamlValue, WriterOutputReadsBackAsTheSameValue) {
  std::vector<YamlPair> pairs;
  const char* strings[] = {"",    " lead", "trail ", "a #b", "key:", "x: y", "~", "null", "No",  "off",
                           "0777", "1:20",  ".inf",   "-",     "- x",  "[a]",  "{a}", "é\u2028", "\xc2\x85", "@x",
                           "*a",  "&a",    "!t",     "%d",    "|",    ">",    "'q'", "\"dq\"",   "a\\b",    "tab\t"};
  for (const char* s : strings) pairs.push_back({YamlValue::string(s), YamlValue::string(s)});
  pairs.push_back({YamlValue::integer(42), YamlValue::tagged("!custom", YamlValue::string("v"))});
  pairs.push_back({YamlValue::boolean(true), YamlValue::tagged("!seq", YamlValue::sequence({YamlValue::integer(1)}))});
  pairs.push_back({YamlValue::string("nested"),
                   YamlValue::sequence({YamlValue::mapping({{YamlValue::string("k"), YamlValue::floating(0.1)}}),
                                        YamlValue::sequence(), YamlValue::mapping()})});
  YamlValue v = YamlValue::mapping(std::move(pairs));
  std::string text = yaml_emit(v);
  EXPECT_TRUE(yaml_parse(text) == v) << text;
}

TEST(YamlValue, MappingEditsKeepOrder) {
  YamlValue m = yaml_parse("b: 1\na: 2\nc: 3\n");
  m.set("a", YamlValue::integer(9));
  m.set("d", YamlValue::integer(4));
  EXPECT_TRUE(m.erase("b"));
  EXPECT_FALSE(m.erase("zz"));
  EXPECT_EQ(yaml_emit(m), "a: 9\nc: 3\nd: 4\n");
  ASSERT_NE(m.get("c"), nullptr);
  EXPECT_EQ(m.get("c")->as_int(), 3);
  EXPECT_EQ(YamlValue::string("x").get("a"), nullptr);
}

}  // namespace
