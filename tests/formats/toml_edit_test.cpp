#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <stdexcept>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "formats/toml_edit.h"

using namespace vellmar::formats;
namespace json = vellmar::json;

namespace {

std::string parse_error(std::string_view text) {
  try {
    TomlDocument::parse(text);
  } catch (const TomlParseFailure& f) {
    return f.what();
  }
  return "no error";
}

std::string json_of(std::string_view text) { return json::to_compact(toml_to_json(TomlDocument::parse(text).root())); }

}  // namespace

TEST(TomlParse, ErrorsNameTheProblemAndItsLineAndCharacterColumn) {
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"a = 1\na = 2\n", "duplicate key `a` at line 2, column 1"},
      {"[t]\nx = 1\n\n[t]\n", "redefinition of table `t` at line 4, column 2"},
      {"[[t]]\n[t]\n", "redefinition of table `t` at line 2, column 2"},
      {"[t]\n[[t]]\n", "redefinition of table `t` at line 2, column 3"},
      {"a.b = 1\na.b.c = 2\n", "duplicate key `b` at line 2, column 3"},
      {"a = \"s\"\n[a.b]\n", "key `a` is not a table at line 2, column 2"},
      {"a = { x = 1 }\n[a]\n", "redefinition of table `a` at line 2, column 2"},
      {"a = { x = 1 }\na.y = 2\n", "duplicate key `a` at line 2, column 1"},
      {"[fruit]\napple.color = 1\n[fruit.apple]\n", "redefinition of table `fruit.apple` at line 3, column 8"},
      {"s = \"ééé\" x\n", "expected newline after value at line 1, column 11"},
      {"a = \n", "expected a value at line 1, column 5"},
      {"a = 01\n", "leading zeros are not allowed at line 1, column 5"},
      {"a = 1__0\n", "invalid underscore in number at line 1, column 5"},
      {"a = 9223372036854775808\n", "integer out of range at line 1, column 5"},
      {"a = 2023-02-29\n", "invalid date-time at line 1, column 5"},
      {"a = \"open\n", "newline in single-line string at line 1, column 10"},
      {"a = \"\\q\"\n", "invalid escape sequence at line 1, column 6"},
      {"a = \"\\uD800\"\n", "invalid unicode scalar value in escape at line 1, column 6"},
      {"a = { b = 1, }\n", "trailing comma in inline table at line 1, column 14"},
      {"a = [1 2]\n", "expected `,` or `]` at line 1, column 8"},
      {"a = 1 # \x01\n", "control character in comment at line 1, column 9"},
      {"a = 1\r\r\n", "expected newline after value at line 1, column 6"},
      {"a = \"\xC3\"\n", "invalid UTF-8 at line 1, column 6"},
      {"= 1\n", "invalid key at line 1, column 1"},
      {"[a\n", "expected `]` at line 1, column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.error) << c.input;
}

TEST(TomlParse, ErrorTextReachesUsersThroughTheTomlError) {
  try {
    parse_toml_text("a = 1\na = 2\n", "/c.toml");
    FAIL();
  } catch (const vellmar::AppError& e) {
    EXPECT_EQ(e.kind(), vellmar::AppError::Kind::Toml);
    EXPECT_EQ(e.display(), "TOML 解析错误: /c.toml: duplicate key `a` at line 2, column 1");
  }
  EXPECT_EQ(parse_toml_text("a = 1\n", "/c.toml").render(), "a = 1\n");
}

TEST(TomlParse, ReadsEveryValueForm) {
  EXPECT_EQ(json_of("b = \"tab\\there \\\"q\\\" \\u00E9\\U0001F600\"\n"
                    "l = 'C:\\path'\n"
                    "ml = \"\"\"\nline one\r\nline \\\n    two\"\"\"\n"
                    "ml2 = \"\"\"\"q\"\"\"\"\n"
                    "ll = '''\nraw \\n\n'''\n"),
            "{\"b\":\"tab\\there \\\"q\\\" é😀\",\"l\":\"C:\\\\path\",\"ml\":\"line one\\nline two\",\"ml2\":\"\\\"q\\\"\","
            "\"ll\":\"raw \\\\n\\n\"}");
  EXPECT_EQ(json_of("h = 0xDEAD_beef\no = 0o755\nb = 0b101\nn = -9223372036854775808\nu = +1_000\n"),
            "{\"h\":3735928559,\"o\":493,\"b\":5,\"n\":-9223372036854775808,\"u\":1000}");
  EXPECT_EQ(json_of("f = 6.626e-34\ng = 224_617.445_991\ni = -inf\nn = nan\nz = 1e06\n"),
            "{\"f\":6.626e-34,\"g\":224617.445991,\"i\":null,\"n\":null,\"z\":1000000.0}");
  EXPECT_EQ(json_of("d = 1979-05-27 07:32:00Z\nl = 07:32:00.5\nday = 2024-02-29\n"),
            "{\"d\":\"1979-05-27 07:32:00Z\",\"l\":\"07:32:00.5\",\"day\":\"2024-02-29\"}");
  EXPECT_EQ(json_of("a.b = 1\nc = { d.e = [1, { f = true }] }\n[[t]]\nx = 1\n[[t]]\n[t.s]\ny = 2\n"),
            "{\"a\":{\"b\":1},\"c\":{\"d\":{\"e\":[1,{\"f\":true}]}},\"t\":[{\"x\":1},{\"s\":{\"y\":2}}]}");
}

TEST(TomlParse, NestingIsBounded) {
  std::string deep = "a = " + std::string(200, '[') + std::string(200, ']') + "\n";
  EXPECT_EQ(parse_error(deep), "values are nested too deeply at line 1, column 37");
  std::string key = "k";
  for (int i = 0; i < 40; ++i) key += ".k";
  EXPECT_EQ(parse_error(key + " = 1\n"), "key has too many parts at line 1, column 65");
}

TEST(TomlValueText, ConstructorsQuoteAndPrintCanonically) {
  struct Case {
    TomlValue value;
    std::string text;
  } cases[] = {
      {TomlValue::string("a\"b\\c\n\t\x01\x7F é"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007F é\""},
      {TomlValue::string("\"] = 1\n[evil]"), "\"\\\"] = 1\\n[evil]\""},
      {TomlValue::integer(-42), "-42"},
      {TomlValue::floating(1.0), "1.0"},
      {TomlValue::floating(1e20), "1e20"},
      {TomlValue::floating(-0.5), "-0.5"},
      {TomlValue::floating(std::numeric_limits<double>::infinity()), "inf"},
      {TomlValue::boolean(false), "false"},
      {TomlValue::datetime("1979-05-27T07:32:00+01:00"), "1979-05-27T07:32:00+01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.repr(), c.text);
  EXPECT_THROW(TomlValue::datetime("1979-13-01"), std::invalid_argument);
  EXPECT_THROW(TomlValue::datetime("x\"\n[evil]"), std::invalid_argument);
  EXPECT_EQ(toml_key_text("plain-key_1"), "plain-key_1");
  EXPECT_EQ(toml_key_text("a.b"), "\"a.b\"");
  EXPECT_EQ(toml_key_text(""), "\"\"");

  TomlArray arr;
  arr.push_back(TomlValue::integer(1));
  arr.push_back(TomlValue::string("x"));
  TomlTable t = TomlTable::inline_table();
  t.set("k", TomlItem(TomlValue::array(arr)));
  t.set("e", TomlItem(TomlValue::inline_table()));
  EXPECT_EQ(TomlValue::inline_table(t).repr(), "{ k = [1, \"x\"], e = {} }");
  EXPECT_EQ(parse_toml_value(" { a = [ 1 ] } ").repr(), "{ a = [ 1 ] }");
  EXPECT_THROW(parse_toml_value("1 2"), TomlParseFailure);
}

TEST(TomlDocumentEdit, OrderAndSpellingSurviveEdits) {
  // Interleaved dotted keys and a sub-table header before its parent come back in their order.
  const std::string text =
      "name = 'top'\nphys.color = \"orange\"\nsite = 1\nphys.shape = \"round\"\n\n[a.b]\nx = 0x10\n\n[a]\ny = 1\n";
  TomlDocument doc = TomlDocument::parse(text);
  doc.root().get("phys")->as_table()->set("size", TomlItem(TomlValue::integer(3)));
  doc.root().set("site", TomlItem(TomlValue::integer(2)));
  doc.root().get("a")->as_table()->set("z", TomlItem(TomlValue::boolean(true)));
  EXPECT_EQ(doc.render(),
            "name = 'top'\nphys.color = \"orange\"\nsite = 2\nphys.shape = \"round\"\nphys.size = 3\n\n[a.b]\nx = 0x10\n\n"
            "[a]\ny = 1\nz = true\n");
}

TEST(TomlDocumentEdit, TablesOfEveryKindStayApart) {
  TomlDocument doc = TomlDocument::parse("[x.y]\nk = 1\n\n[[arr]]\nn = 1\n\n[[arr]]\nn = 2\n[arr.sub]\ns = 1\n");
  // An implicit table that receives a key gets a header of its own.
  doc.root().get("x")->as_table()->set("direct", TomlItem(TomlValue::integer(5)));
  // A new element of an array of tables goes after the last one's sub-tables.
  TomlTable elem = TomlTable::standard();
  elem.set("n", TomlItem(TomlValue::integer(3)));
  doc.root().get("arr")->as_array_of_tables()->push_back(elem);
  // A key added to the first element stays in the first element.
  (*doc.root().get("arr")->as_array_of_tables())[0].set("first", TomlItem(TomlValue::boolean(true)));
  std::string out = doc.render();
  EXPECT_EQ(out,
            "[x]\ndirect = 5\n[x.y]\nk = 1\n\n[[arr]]\nn = 1\nfirst = true\n\n[[arr]]\nn = 2\n[arr.sub]\ns = 1\n\n"
            "[[arr]]\nn = 3\n");
  EXPECT_EQ(json::to_compact(toml_to_json(TomlDocument::parse(out).root())),
            "{\"x\":{\"direct\":5,\"y\":{\"k\":1}},\"arr\":[{\"n\":1,\"first\":true},{\"n\":2,\"sub\":{\"s\":1}},{\"n\":3}]}");
}

TEST(TomlDocumentEdit, TablesMovedIntoInlineTablesLoseTheirComments) {
  TomlDocument src = TomlDocument::parse("[t] # header\n# above\nk = 1 # trailing\n[t.s]\nv = 2\n");
  TomlDocument doc = TomlDocument::parse("a = { b = 1 }\n");
  doc.root().get("a")->as_table_like()->set("t", *src.root().get("t"));
  EXPECT_EQ(doc.render(), "a = { b = 1, t = { k = 1, s = { v = 2 } } }\n");
  EXPECT_NO_THROW(TomlDocument::parse(doc.render()));

  // And back out: a table taken from an inline table stays inline, a dotted one stays dotted.
  TomlDocument in = TomlDocument::parse("a = { b = { c = 1 }, x.y = 2 }\n");
  TomlTable* a = in.root().get("a")->as_table_like();
  in.root().set("copy", TomlItem(*a));
  in.root().set("x", *a->get("x"));
  EXPECT_EQ(in.render(), "a = { b = { c = 1 }, x.y = 2 }\ncopy = { b = { c = 1 }, x.y = 2 }\nx.y = 2\n");
}

TEST(TomlValueEquals, ComparesKindAndValueNotSpelling) {
  auto item = [](std::string_view text) { return TomlItem(parse_toml_value(text)); };
  EXPECT_TRUE(toml_value_equals(item("'x'"), item("\"x\"")));
  EXPECT_TRUE(toml_value_equals(item("0x10"), item("16")));
  EXPECT_TRUE(toml_value_equals(item("{ a = 1, b = [1, 2] }"), item("{b=[1,2],a=1}")));
  EXPECT_FALSE(toml_value_equals(item("1"), item("1.0")));
  EXPECT_FALSE(toml_value_equals(item("[1, 2]"), item("[2, 1]")));
  TomlDocument doc = TomlDocument::parse("[t]\na = 1\nb = [1, 2]\n");
  EXPECT_TRUE(toml_value_equals(*doc.root().get("t"), item("{ a = 1, b = [1, 2] }")));
}

TEST(TomlJson, ConvertsBothWays) {
  auto v = json::parse(R"({"model":"m","n":3,"f":1.5,"on":true,"skip":null,"list":[1,"two"],"obj":{"k":"v","deep":{"x":1}}})");
  auto item = toml_item_from_json(v);
  ASSERT_TRUE(item);
  TomlDocument doc;
  for (const auto& e : item->as_table()->entries()) doc.root().set(e.key.name, e.item);
  EXPECT_EQ(doc.render(), "model = \"m\"\nn = 3\nf = 1.5\non = true\nlist = [1, \"two\"]\n\n[obj]\nk = \"v\"\n\n[obj.deep]\nx = 1\n");
  EXPECT_EQ(json::to_compact(toml_to_json(doc.root())),
            R"({"model":"m","n":3,"f":1.5,"on":true,"list":[1,"two"],"obj":{"k":"v","deep":{"x":1}}})");
  EXPECT_FALSE(toml_value_from_json(json::parse("[1,null]")));
  EXPECT_EQ(toml_value_from_json(json::parse(R"({"a":{"b":1}})"))->repr(), "{ a = { b = 1 } }");
}

// Decor and key spellings are public fields; text put there that would add keys or tables, or hide
// what follows in a comment, is not printed.
TEST(TomlDocumentEdit, DecorCannotInjectStructure) {
  TomlDocument doc = TomlDocument::parse("[t]\nk = 1\nj = [1]\nm = { a = 1 }\n");
  TomlTable& t = *doc.root().get("t")->as_table();
  t.decor().prefix = "x = 1\n";
  t.decor().suffix = "\n[evil]";
  t.entries()[0].key.repr = "k = 2\nz";
  t.entries()[0].key.decor.prefix = "# swallowed";
  t.get("k")->as_value()->decor().suffix = " # fine";
  t.get("k")->as_value()->decor().prefix = "\n[evil]\n";
  t.entries()[0].eol = "\n[evil]\n";
  t.get("j")->as_value()->as_array()->values()[0].decor().suffix = " # eats the bracket";
  t.get("m")->as_value()->as_inline_table()->entries()[0].key.decor.suffix = " # c\n";
  EXPECT_EQ(doc.render(), "[t]\nk = 1 # fine\nj = [1]\nm = { a = 1 }\n");
  // Comment lines above a line, and comments in multi-line arrays, are fine.
  t.entries()[0].key.decor.prefix = "# above\n  ";
  t.get("j")->as_value()->as_array()->values()[0].decor().suffix = " # after\n";
  EXPECT_EQ(doc.render(), "[t]\n# above\n  k = 1 # fine\nj = [1 # after\n]\nm = { a = 1 }\n");
}
