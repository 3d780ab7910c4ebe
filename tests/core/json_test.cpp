#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace json = vellmar::json;
using json::value;

TEST(JsonWriter, ScalarsNumbersAndEscapes) {
  struct Case {
    value v;
    std::string text;
  } cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{0}, "0"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {0.0001234, "0.0001234"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {7.0, "7.0"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {value(std::string_view("\x01\x1f\x00", 3)), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"中文 ünïcode 😀", "\"中文 ünïcode 😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.v), c.text);
}

TEST(JsonWriter, KeyOrderPrettyAndCanonical) {
  value v = json::parse(R"({"z":1,"a":{"y":[],"b":{}},"m":[{"k":2,"c":3}],"é":"x","e":null})");
  EXPECT_EQ(json::to_compact(v), R"({"z":1,"a":{"y":[],"b":{}},"m":[{"k":2,"c":3}],"é":"x","e":null})");
  EXPECT_EQ(json::to_canonical(v), R"({"a":{"b":{},"y":[]},"e":null,"m":[{"c":3,"k":2}],"z":1,"é":"x"})");
  EXPECT_EQ(json::to_pretty(v),
            "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": [],\n    \"b\": {}\n  },\n  \"m\": [\n    {\n      \"k\": 2,\n"
            "      \"c\": 3\n    }\n  ],\n  \"é\": \"x\",\n  \"e\": null\n}");
  EXPECT_EQ(json::to_pretty(value(json::object{}), true), "{}\n");
  EXPECT_EQ(json::to_compact(json::sort_keys(json::parse(R"({"b":[{"d":1,"c":2}],"a":0,"ab":1})"))),
            R"({"a":0,"ab":1,"b":[{"c":2,"d":1}]})");
}

TEST(JsonParser, NumberKindsAndDuplicateKeys) {
  value v = json::parse(R"({"i":1,"n":-1,"u":18446744073709551615,"d":1.0,"e":1e2})");
  EXPECT_TRUE(v.at("i").is_int64());
  EXPECT_TRUE(v.at("n").is_int64());
  EXPECT_TRUE(v.at("u").is_uint64());
  EXPECT_TRUE(v.at("d").is_double());
  EXPECT_TRUE(v.at("e").is_double());
  EXPECT_EQ(json::to_compact(v), R"({"i":1,"n":-1,"u":18446744073709551615,"d":1.0,"e":100.0})");

  // A repeated key keeps its first position with the last value, in both parsers.
  const char* dup = R"({"a":1,"b":2,"a":3})";
  EXPECT_EQ(json::to_compact(json::parse(dup)), R"({"a":3,"b":2})");
  json::Detailed d = json::parse_detailed(dup);
  EXPECT_EQ(json::to_compact(d.root), R"({"a":3,"b":2})");
  ASSERT_EQ(d.duplicates.size(), 1u);
  EXPECT_EQ(d.duplicates[0].key, "a");
  EXPECT_EQ(d.duplicates[0].key_end, 16u);
  EXPECT_TRUE(d.duplicates[0].object_path.empty());

  json::Detailed nested = json::parse_detailed(R"({"x":[{"k":1,"k":2}]})");
  ASSERT_EQ(nested.duplicates.size(), 1u);
  ASSERT_EQ(nested.duplicates[0].object_path.size(), 2u);
  EXPECT_EQ(std::get<std::string>(nested.duplicates[0].object_path[0]), "x");
  EXPECT_EQ(std::get<std::size_t>(nested.duplicates[0].object_path[1]), 0u);
}

TEST(JsonParser, SyntaxErrorsWithPositions) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"{\n  \"a\": [\n    1,\n  }", "expected value at line 4 column 3"},
  };
  for (const auto& c : cases) {
    json::ParseError err;
    EXPECT_FALSE(json::try_parse(c.text, &err).has_value()) << c.text;
    EXPECT_EQ(err.display(), c.error) << c.text;
    try {
      json::parse_detailed(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const json::ParseFailure& f) {
      EXPECT_EQ(std::string(f.what()), c.error) << c.text;
    }
  }
}

TEST(JsonParser, DepthLimit) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::try_parse(nested(127)).has_value());
  EXPECT_NO_THROW(json::parse_detailed(nested(127)));
  json::ParseError err;
  EXPECT_FALSE(json::try_parse(nested(128), &err).has_value());
  EXPECT_EQ(err.display(), "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(json::try_parse(nested(100000), &err).has_value());
  EXPECT_EQ(err.message, "recursion limit exceeded");
}

TEST(JsonParser, LocateFollowsPathsToTheLastOccurrence) {
  std::string text = "{\"kind\":1,\"a\":[true, {\"b\" : \"xy\"}],\"kind\":[2]}";
  auto span = json::locate(text, {std::string("a"), std::size_t{1}, std::string("b")});
  ASSERT_TRUE(span);
  EXPECT_EQ(text.substr(span->begin, span->end - span->begin), "\"xy\"");
  EXPECT_EQ(text.substr(0, span->key_end).back(), '"');
  auto last = json::locate(text, {std::string("kind")});
  ASSERT_TRUE(last);
  EXPECT_EQ(text.substr(last->begin, last->end - last->begin), "[2]");
  EXPECT_FALSE(json::locate(text, {std::string("missing")}));
  auto lc = json::line_col("{\"kind\":1}", 9);
  EXPECT_EQ(lc.line, 1u);
  EXPECT_EQ(lc.column, 9u);
}

TEST(JsonDescribe, FoundTexts) {
  EXPECT_EQ(json::describe(nullptr), "null");
  EXPECT_EQ(json::describe(true), "boolean `true`");
  EXPECT_EQ(json::describe(std::int64_t{-1}), "integer `-1`");
  EXPECT_EQ(json::describe(1000.0), "floating point `1000.0`");
  EXPECT_EQ(json::describe(1.5), "floating point `1.5`");
  EXPECT_EQ(json::describe(1e-7), "floating point `0.0000001`");
  EXPECT_EQ(json::describe("a\"b"), "string \"a\\\"b\"");
  EXPECT_EQ(json::describe(json::array{}), "sequence");
  EXPECT_EQ(json::describe(json::object{}), "map");
}

TEST(JsonRoundTrip, ParseThenWriteIsStable) {
  const char* texts[] = {
      R"({"model":"claude","messages":[{"role":"user","content":[{"type":"text","text":"hi\n\"there\""}]}],"max_tokens":1024,"temperature":0.7,"stream":true,"metadata":null})",
      R"([1,-2,3.5,1e-7,18446744073709551615,"\u00e9\ud83d\ude00",{}])",
  };
  for (const char* t : texts) {
    value v = json::parse(t);
    std::string once = json::to_compact(v);
    EXPECT_EQ(json::to_compact(json::parse(once)), once);
    EXPECT_EQ(json::to_compact(json::parse_detailed(once).root), once);
  }
}
