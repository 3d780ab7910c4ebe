#include "formats/jsonc_document.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "formats/json_patch.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::formats;

// Parses `input`, sets `value`, and returns the checked text.
std::string edit(std::string_view input, const json::value& value) {
  JsoncDocument doc = jsonc_parse_document(input, value.is_array() ? JsoncRoot::Array : JsoncRoot::Object);
  jsonc_set_value(doc, value);
  return serialize_jsonc_checked(doc);
}

std::string config_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Config);
    return e.text();
  }
  ADD_FAILURE() << "no AppError";
  return {};
}

TEST(JsoncDocument, EditsTable) {
  struct Case {
    const char* name;
    std::string input;
    std::string value;
    std::string expected;
  } cases[] = {
      {"single line gains a member", R"({"a": 1})", R"({"a": 1, "b": 2})", R"({"a": 1,"b": 2})"},
      {"four spaces gains a member", "{\n    \"a\": 1\n}\n", R"({"a": 1, "b": {"c": [1]}})",
       "{\n    \"a\": 1,\n    \"b\": {\n      \"c\": [\n        1\n      ]\n    }\n}\n"},
      {"crlf lines", "{\r\n  // c\r\n  \"a\": 1\r\n}", R"({"a": 1, "b": 2})", "{\r\n  // c\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}"},
      {"trailing comma carried", "{\n  \"a\": 1,\n}", R"({"a": 1, "b": 2})", "{\n  \"a\": 1,\n  \"b\": 2,\n}"},
      {"empty object", "{}", R"({"b": 2})", R"({"b": 2})"},
      {"empty multi-line object", "{\n}", R"({"b": 2})", "{\n  \"b\": 2\n}"},
      {"remove last keeps comment", "{\n  \"a\": 1,\n  \"b\": 2 // gone?\n  // keep me\n}", R"({"a": 1})",
       "{\n  \"a\": 1\n   // gone?\n  // keep me\n}"},
      {"remove middle", "{\n  \"a\": 1, // one\n  \"b\": 2, // two\n  \"c\": 3\n}", R"({"a": 1, "c": 3})",
       "{\n  \"a\": 1, // one\n   // two\n  \"c\": 3\n}"},
      {"single quoted key edited in place", "{'name': 'x' /* c */, other: 1}", R"({"name": "y", "other": 1})",
       "{'name': \"y\" /* c */, other: 1}"},
      {"number becomes object", "{\n  \"list\": [\n    1,\n    2\n  ]\n}", R"({"list": [1, {"k": true}]})",
       "{\n  \"list\": [\n    1,\n    {\n      \"k\": true\n    }\n  ]\n}"},
      {"array shrinks", "[1, 2, /* x */ 3]", "[1]", "[1  /* x */ ]"},
      {"untouched numbers keep text", "{a: 0x1F, b: 1.50, c: +1, d: .5, e: 'keep'}",
       R"({"a": 31, "b": 1.5, "c": 1, "d": 0.5, "e": "changed"})", "{a: 0x1F, b: 1.50, c: +1, d: .5, e: \"changed\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(edit(c.input, J(c.value)), c.expected);
  }
}

TEST(JsoncDocument, UnchangedValueGivesInputBytes) {
  const std::string text =
      "\xEF\xBB\xBF// head\r\n{\r\n  /* block */ model: 'a', // trailing\r\n  \"n\": [1, 2,],\r\n  x: NaN,\r\n  y: -Infinity,\r\n}\r\n";
  JsoncDocument doc = jsonc_parse_document(text, JsoncRoot::Object);
  EXPECT_EQ(jsonc_render(doc.tree), text);
  EXPECT_FALSE(jsonc_set_value(doc, doc.current));
  EXPECT_EQ(serialize_jsonc_checked(doc), text);
}

TEST(JsoncDocument, NonFiniteNumbersDoNotBlockOtherEdits) {
  JsoncDocument doc = jsonc_parse_document("{\"x\": NaN, \"y\": Infinity, \"z\": 1}", JsoncRoot::Object);
  json::value next = doc.current;
  next.get_object()["z"] = 2;
  EXPECT_TRUE(jsonc_set_value(doc, next));
  EXPECT_EQ(serialize_jsonc_checked(doc), "{\"x\": NaN, \"y\": Infinity, \"z\": 2}");
}

TEST(JsoncDocument, NonFiniteNumbersMoveAsJson5Tokens) {
  JsoncDocument doc = jsonc_parse_document("[1, NaN, -Infinity]", JsoncRoot::Array);
  json::value next = doc.current;
  next.get_array().erase(next.get_array().begin());  // every element shifts one place
  jsonc_set_value(doc, next);
  EXPECT_EQ(serialize_jsonc_checked(doc), "[NaN, -Infinity ]");  // the removed comma's space stays
}

TEST(JsoncDocument, DuplicateKeys) {
  const std::string text = "{\"model\": \"a\", model: \"b\", \"k\": 1}";
  JsoncDocument doc = jsonc_parse_document(text, JsoncRoot::Object);
  EXPECT_EQ(jsonc_count_top_level_key(doc, "model"), 2u);
  EXPECT_EQ(doc.current.at("model"), json::value("b"));
  json::value other = doc.current;
  other.get_object()["k"] = 2;
  jsonc_set_value(doc, other);
  EXPECT_EQ(serialize_jsonc_checked(doc), "{\"model\": \"a\", model: \"b\", \"k\": 2}");

  JsoncDocument again = jsonc_parse_document(text, JsoncRoot::Object);
  json::value changed = again.current;
  changed.get_object()["model"] = "c";
  EXPECT_EQ(config_error([&] { jsonc_set_value(again, changed); }), "Cannot edit duplicate JSONC key: model");
}

TEST(JsoncDocument, RootKindAndArrayRemoval) {
  EXPECT_EQ(config_error([] { jsonc_parse_document("[1]", JsoncRoot::Object); }), "JSONC config root must be a JSON object");
  EXPECT_EQ(config_error([] { jsonc_parse_document("{}", JsoncRoot::Array); }), "JSONC config root must be a JSON array");
  JsoncDocument obj = jsonc_parse_document("{}", JsoncRoot::Object);
  EXPECT_EQ(config_error([&] { jsonc_remove_array_elements(obj, [](const json::value&) { return true; }); }),
            "JSONC config root must be a JSON array");
  EXPECT_EQ(config_error([&] { jsonc_set_value(obj, J("[]")); }), "JSONC config root must be a JSON object");

  JsoncDocument arr = jsonc_parse_document("[\n  {\"own\": true}, // mine\n  {\"own\": false},\n  {\"own\": true}\n]",
                                           JsoncRoot::Array);
  jsonc_remove_array_elements(arr, [](const json::value& v) { return v.at("own") == json::value(true); });
  EXPECT_EQ(json::to_compact(arr.current), R"([{"own":false}])");
  // The last element's removal keeps the text that stood before it (here the line's indentation).
  EXPECT_EQ(serialize_jsonc_checked(arr), "[\n   // mine\n  {\"own\": false}\n  \n]");
}

TEST(Json5Reader, Syntax) {
  struct Case {
    std::string text;
    std::string compact;
  } cases[] = {
      {"{unquoted: 'single', \"dq\": \"a\\\"b\", $_x1: [0x10, -0xA, +3, .5, 5., 1e2, -0]}",
       R"({"unquoted":"single","dq":"a\"b","$_x1":[16,-10,3,0.5,5.0,100.0,0]})"},
      {"// c\n/* d */ ['\\x41\\u00e9\\u{0}'.length]", ""},  // invalid: checked below
      {"['a\\\nb', '\\0', \"\\v\\/\", 'tab\there']", "[\"ab\",\"\\u0000\",\"\\u000b/\",\"tab\\there\"]"},
      {"{\"é\": 1, ünï: 2, \\u0061b: 3}", R"({"é":1,"ünï":2,"ab":3})"},
      {"\xC2\xA0[1,]\xE2\x80\xA8", "[1]"},
      {"18446744073709551615", "18446744073709551615"},
      {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.compact.empty()) {
      EXPECT_THROW(json5_parse(c.text), Json5Error);
      continue;
    }
    EXPECT_EQ(json::to_compact(json5_parse(c.text)), c.compact);
    EXPECT_EQ(jsonc_render(json5_read(c.text).tree), c.text);
  }
  EXPECT_TRUE(std::isnan(json5_parse("NaN").get_double()));
  EXPECT_EQ(json5_parse("-Infinity").get_double(), -INFINITY);
}

TEST(Json5Reader, Errors) {
  for (const char* bad : {"", "{", "{a 1}", "{a:1,,}", "[1 2]", "/* open", "01", "1e", "'a\nb'", "\"\\1\"", "{}x",
                          "{-a: 1}", "\"\\uD800\"", "tru", "[.]", "0x", "1e999", "\xff"}) {
    EXPECT_THROW(json5_parse(bad), Json5Error) << bad;
  }
  std::string deep(200, '[');
  EXPECT_THROW(json5_parse(deep + std::string(200, ']')), Json5Error);
  try {
    json5_parse("{\n  a: 1\n  b: 2\n}");
  } catch (const Json5Error& e) {
    EXPECT_EQ(e.line, 3u);
    EXPECT_EQ(e.column, 3u);
  }
  EXPECT_EQ(config_error([] { jsonc_parse_document("{a:", JsoncRoot::Object); }).rfind("Failed to parse JSONC config: ", 0), 0u);
}

TEST(JsoncDocument, SerializeValueIndentsContinuationLines) {
  JsoncNode node = jsonc_serialize_value(J(R"({"a": [1]})"), "\t", "\r\n");
  EXPECT_EQ(jsonc_render_node(node), "{\r\n\t  \"a\": [\r\n\t    1\r\n\t  ]\r\n\t}");
}

TEST(JsoncDocument, CheckedSerializationRefusesMismatch) {
  JsoncDocument doc = jsonc_parse_document("{\"a\": 1}", JsoncRoot::Object);
  doc.current = J(R"({"a": 2})");  // value changed without syncing the tree
  EXPECT_EQ(config_error([&] { serialize_jsonc_checked(doc); }),
            "Refusing to write JSONC config: serialized output does not match the intended state");
  doc.tree.root.items[0].value.raw = "1 1";
  EXPECT_EQ(config_error([&] { serialize_jsonc_checked(doc); }).rfind(
                "Refusing to write invalid JSONC config after round-trip serialization: ", 0),
            0u);
}

}  // namespace
