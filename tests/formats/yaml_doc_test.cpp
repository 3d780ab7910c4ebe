#include "formats/yaml_doc.h"

#include <gtest/gtest.h>

#include <cmath>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "core/error.h"

#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::formats::yaml {
using tools::line_has_dynamic_yaml;
using tools::parse_dsh_patch_sequence;

namespace {

Value read_ok(std::string_view text) {
  ReadResult r = read_document(text);
  EXPECT_FALSE(r.error) << r.error->display();
  EXPECT_TRUE(r.value);
  return r.value ? *r.value : Value();
}

TEST(YamlRead, PlainScalarsFollowTheCoreSchemaAndQuotedOnesStayText) {
  Value v = read_ok(
      "- ~\n- null\n- true\n- FALSE\n- 42\n- -7\n- 0x1f\n- 0o17\n- 1.5\n- 1e3\n- .inf\n- -.Inf\n- yes\n"
      "- '42'\n- \"true\"\n- 18446744073709551615\n- 0.1.2\n- !!str 5\n");
  const auto& items = v.items();
  ASSERT_EQ(items.size(), 18u);
  EXPECT_TRUE(items[0].is_null());
  EXPECT_TRUE(items[1].is_null());
  EXPECT_EQ(items[2], Value::boolean(true));
  EXPECT_EQ(items[3], Value::boolean(false));
  EXPECT_EQ(items[4], Value::integer(42));
  EXPECT_EQ(items[5], Value::integer(-7));
  EXPECT_EQ(items[6], Value::integer(31));
  EXPECT_EQ(items[7], Value::integer(15));
  EXPECT_EQ(items[8], Value::floating(1.5));
  EXPECT_EQ(items[9], Value::floating(1000));
  EXPECT_TRUE(std::isinf(items[10].as_float()) && items[10].as_float() > 0);
  EXPECT_TRUE(std::isinf(items[11].as_float()) && items[11].as_float() < 0);
  EXPECT_EQ(items[12], Value::string("yes"));
  EXPECT_EQ(items[13], Value::string("42"));
  EXPECT_EQ(items[14], Value::string("true"));
  EXPECT_EQ(items[15], Value::unsigned_integer(18446744073709551615u));
  EXPECT_EQ(items[16], Value::string("0.1.2"));
  EXPECT_EQ(items[17], Value::tagged("!!str", Value::string("5")));
}

TEST(YamlRead, KeepsTagsResolvesAliasesAndKeepsKeyOrder) {
  Value v = read_ok("- b: !!js x\n  a: &anchor {k: 1}\n  c: *anchor\n  d: !local [1]\n");
  const Value& m = v.items()[0];
  ASSERT_TRUE(m.is_mapping());
  EXPECT_EQ(m.pairs()[0].key, Value::string("b"));
  EXPECT_EQ(m.pairs()[1].key, Value::string("a"));
  EXPECT_EQ(*m.get("b"), Value::tagged("!!js", Value::string("x")));
  EXPECT_EQ(*m.get("c"), *m.get("a"));
  EXPECT_EQ(m.get("d")->text(), "!local");
  EXPECT_EQ(m.get("d")->untagged(), Value::sequence({Value::integer(1)}));
}

TEST(YamlRead, EmptyStreamsGiveNothingAndFaultsNameTheirPlace) {
  EXPECT_FALSE(read_document("").value);
  EXPECT_FALSE(read_document("# only a comment\n\n").value);
  EXPECT_FALSE(read_document("").error);

  ReadResult missing = read_document("- a\n- *nowhere\n");
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->message.find("nowhere"), std::string::npos);
  EXPECT_EQ(missing.error->line, 2);

  ReadResult syntax = read_document("a: b: c\n");
  ASSERT_TRUE(syntax.error);
  EXPECT_EQ(syntax.error->line, 1);
  EXPECT_NE(syntax.error->display().find(" at line 1 column "), std::string::npos);

  EXPECT_TRUE(read_document("a\n---\nb\n").error);
  // Invalid UTF-8 is refused up front (the reader's directive scanner would never return on this one).
  ASSERT_TRUE(read_document("%\x99").error);
  EXPECT_EQ(read_document("- a\xff\n").error->message, "invalid UTF-8");
  EXPECT_TRUE(read_document("a: 1\na: 2\n").error);
}

TEST(YamlRead, AliasBombsAndDeepNestingAreRefused) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'h'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
    prev = c;
  }
  EXPECT_TRUE(read_document(bomb).error);
  EXPECT_TRUE(read_document(std::string(200, '[') + std::string(200, ']')).error);
}

// Reading leaves nothing allocated, also when a stream fails after a first value was read or a quoted
// scalar is made mostly of '' escapes (the library's own buffer for those is excluded from the check).
// The leak checker is asked directly so the test fails by itself.
TEST(YamlRead, ReadingLeavesNothingAllocated) {
  struct Case {
    const char* text;
    bool error;
  } cases[] = {
      {"'' \n- ~[;, 2]\n", true},  // a quoted scalar, then a sequence entry
      {"- \n- x\n", false},
      {"- a\n- ~[;, 2]\n", false},
      {"[1, 2\n", true},
      {"a: [\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReadResult r = read_document(c.text);
    EXPECT_EQ(r.error.has_value(), c.error);
    if (c.error) {
      EXPECT_THROW((void)parse_dsh_patch_sequence(c.text), AppError);
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory of the YAML reader was left allocated";
#endif
}

TEST(YamlWrite, EmittedEntriesReadBackEqualAndHoldNoDynamicYaml) {
  const char* strings[] = {"plain", "", "null", "Yes", "123", "1.5", "-y", "a: b", "x #y", "&anchor", "*alias",
                           "!tag", "<<: x", "@deepseek-ai/dsh-mcp-client", "https://h/p?q=1&r=2", "it's",
                           "say \"hi\"", "line\nbreak", "tab\there", "中文", " lead", "trail ", "a,[b]{c}", "\x7f", "c1\u0080\u0085\u009f", "bom\ufeff\uffff\ufffe", "ls\u2028ps\u2029"};
  Value config = Value::mapping();
  int n = 0;
  for (const char* s : strings) config.set("k" + std::to_string(n++), Value::string(s));
  config.set("list", Value::sequence({Value::string("-y"), Value::integer(-3), Value::sequence({Value::null()}),
                                      Value::mapping({Pair{Value::string("a"), Value::floating(1e20)}})}));
  config.set("empty_map", Value::mapping());
  config.set("empty_list", Value::sequence());
  config.set("numbers", Value::sequence({Value::floating(1.0), Value::floating(-0.5), Value::floating(NAN),
                                         Value::unsigned_integer(18446744073709551615u), Value::boolean(false)}));
  Value entry = Value::mapping();
  entry.set("id", Value::string("zq-varnel-mcp-x"));
  entry.set("config", config);

  std::string text = emit_sequence({entry});
  ASSERT_EQ(text.rfind("- ", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  Value back = read_ok(text);
  ASSERT_EQ(back.items().size(), 1u);
  EXPECT_EQ(back.items()[0], entry) << text;
  for (const char* raw : {"\u0080", "\u0085", "\ufeff", "\uffff", "\u2028", "\x7f", "\t"}) {
    EXPECT_EQ(text.find(raw), std::string::npos) << "unescaped in " << text;
  }

  std::size_t starts = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, nl - pos);
    EXPECT_FALSE(line_has_dynamic_yaml(line)) << line;
    if (line.rfind("- ", 0) == 0) ++starts;
    pos = nl + 1;
  }
  EXPECT_EQ(starts, 1u) << text;
}

TEST(YamlWrite, TagsAreWrittenAndCollectionKeysRefused) {
  Value tagged = Value::mapping({Pair{Value::string("f"), Value::tagged("!!js", Value::string("x"))},
                                 Pair{Value::string("m"), Value::tagged("!t", Value::mapping({Pair{Value::string("a"), Value::integer(1)}}))}});
  Value back = read_ok(emit_sequence({tagged}));
  EXPECT_EQ(back.items()[0], tagged);

  Value bad = Value::mapping({Pair{Value::sequence({Value::integer(1)}), Value::integer(2)}});
  EXPECT_THROW(emit_sequence({bad}), WriteError);
}

TEST(YamlValue, MappingEditsKeepPlacesAndEraseMovesTheLastKey) {
  Value m = Value::mapping();
  for (const char* k : {"a", "b", "c", "d"}) m.set(k, Value::string(k));
  m.set("b", Value::integer(2));
  m.erase("a");
  std::vector<std::string> keys;
  for (const Pair& p : m.pairs()) keys.push_back(p.key.text());
  EXPECT_EQ(keys, (std::vector<std::string>{"d", "b", "c"}));
  EXPECT_EQ(*m.get("b"), Value::integer(2));

  Value reordered = Value::mapping({Pair{Value::string("c"), Value::string("c")}, Pair{Value::string("b"), Value::integer(2)},
                                    Pair{Value::string("d"), Value::string("d")}});
  EXPECT_EQ(m, reordered);
  EXPECT_NE(Value::integer(1), Value::floating(1));
  EXPECT_NE(Value::tagged("!a", Value::integer(1)), Value::integer(1));
}

TEST(YamlJson, ConversionsKeepKindsAndRefuseCollectionKeys) {
  json::value j = json::parse(R"({"a":null,"b":true,"c":-1,"d":18446744073709551615,"e":1.5,"f":"s","g":[1,{"h":2}]})");
  Value y = from_json(j);
  EXPECT_EQ(y.pairs()[3].value, Value::unsigned_integer(18446744073709551615u));
  auto back = to_json(y);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::to_compact(*back), json::to_compact(j));

  EXPECT_FALSE(to_json(Value::mapping({Pair{Value::null(), Value::integer(1)}})));
  EXPECT_FALSE(to_json(Value::mapping({Pair{Value::tagged("!t", Value::string("k")), Value::integer(1)}})));
  EXPECT_TRUE(to_json(Value::mapping({Pair{Value::integer(3), Value::tagged("!t", Value::string("v"))}})));
}

}  // namespace
}  // namespace vellmar::formats::yaml
