#include <gtest/gtest.h>

#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "model/record.h"
#include "record_check.h"

namespace model = vellmar::model;
namespace json = vellmar::json;

// Small records that exercise every rule of the engine.
namespace rt {

struct Wallet {
  std::string kind_;
  std::uint32_t count_ = 0;
  std::optional<std::string> note_;
  std::vector<std::string> tags_;
};
VELLMAR_RECORD(Wallet);

struct Delta {
  std::optional<std::string> content_;
  std::optional<std::string> reasoning_;
};
VELLMAR_RECORD(Delta);

struct TokenReply {
  std::string session_;
};
VELLMAR_RECORD(TokenReply);

struct Numbers {
  std::optional<std::uint16_t> u16_;
  std::optional<std::uint32_t> u32_;
  std::optional<std::uint64_t> u64_;
  std::optional<std::int32_t> i32_;
  std::optional<std::int64_t> i64_;
  std::optional<double> f64_;
  std::optional<bool> flag_;
};
VELLMAR_RECORD(Numbers);

struct Written {
  std::optional<std::string> as_null_;
  std::optional<std::string> left_out_;
  bool only_true_ = false;
  std::vector<int> non_empty_;
  std::int32_t level_ = 3;  // a named default
};
VELLMAR_RECORD(Written);

struct Kept {
  std::string id_;
  json::object rest_;
  std::optional<std::string> tail_;
};
VELLMAR_RECORD(Kept);

struct Holder {
  std::optional<Wallet> wallet_;
  std::vector<TokenReply> replies_;
  std::map<std::string, Delta> deltas_;
  std::optional<std::pair<std::string, std::int64_t>> pair_;
  json::value free_;
};
VELLMAR_RECORD(Holder);

// Defaulted members with named defaults: a given value replaces the default whole.
struct Defaults {
  std::optional<std::string> label_ = "preset";
  std::vector<std::string> list_ = {"x", "y"};
  std::map<std::string, std::int32_t> map_ = {{"k", 1}};
  Wallet wallet_ = Wallet{"w", 9, std::nullopt, {"t"}};
};
VELLMAR_RECORD(Defaults);

enum class Mode { Direct, Proxy };
VELLMAR_ENUM(Mode);
enum class Trio { A, B, C };
VELLMAR_ENUM(Trio);
enum class Never {};
VELLMAR_ENUM(Never);

struct Modes {
  std::optional<Mode> mode_;
  std::vector<Trio> trios_;
  std::optional<Never> never_;
};
VELLMAR_RECORD(Modes);

// An enumeration whose variants carry data, externally tagged ({"Circle": {...}}) and internally tagged
// ({"kind": "circle", ...}); the data of a variant is its own record, named "variant Shape::Circle".
struct Circle {
  double r_ = 0;
};
VELLMAR_RECORD(Circle);
struct Shape {
  std::size_t kind_ = 0;  // 0 Empty, 1 Circle
  Circle circle_;
};
struct TaggedShape {
  std::size_t kind_ = 0;
  Circle circle_;
};
// Untagged: a text or a number.
struct TextOrNumber {
  std::optional<std::string> text_;
  std::optional<std::int64_t> number_;
};

VELLMAR_ENUM_DEF(Mode, "Mode", "direct", "proxy")
VELLMAR_ENUM_DEF(Trio, "Trio", "a", "b", "c")
VELLMAR_ENUM_DEF(Never, "Never")

VELLMAR_RECORD_DEF(Wallet, "Wallet",
                   field<&Wallet::kind_>("kind"),
                   field<&Wallet::count_>("count").defaulted(),
                   field<&Wallet::note_>("note"),
                   field<&Wallet::tags_>("tags").defaulted())
VELLMAR_RECORD_DEF(Delta, "Delta",
                   field<&Delta::content_>("content"),
                   field<&Delta::reasoning_>("reasoning").alias("reasoning_content"))
VELLMAR_RECORD_DEF(TokenReply, "TokenReply", field<&TokenReply::session_>("session"))
VELLMAR_RECORD_DEF(Numbers, "Numbers",
                   field<&Numbers::u16_>("u16"), field<&Numbers::u32_>("u32"), field<&Numbers::u64_>("u64"),
                   field<&Numbers::i32_>("i32"), field<&Numbers::i64_>("i64"), field<&Numbers::f64_>("f64"),
                   field<&Numbers::flag_>("flag"))
VELLMAR_RECORD_DEF(Written, "Written",
                   field<&Written::as_null_>("asNull").null_if_none(),
                   field<&Written::left_out_>("leftOut"),
                   field<&Written::only_true_>("onlyTrue").defaulted().omit_if_false(),
                   field<&Written::non_empty_>("nonEmpty").defaulted().omit_if_empty(),
                   field<&Written::level_>("level").defaulted())
VELLMAR_RECORD_DEF(Kept, "Kept",
                   field<&Kept::id_>("id"),
                   field<&Kept::rest_>("rest").catch_all(),
                   field<&Kept::tail_>("tail"))
VELLMAR_RECORD_DEF(Holder, "Holder",
                   field<&Holder::wallet_>("wallet"),
                   field<&Holder::replies_>("replies").defaulted(),
                   field<&Holder::deltas_>("deltas").defaulted(),
                   field<&Holder::pair_>("pair"),
                   field<&Holder::free_>("free").defaulted())
VELLMAR_RECORD_DEF(Defaults, "Defaults",
                   field<&Defaults::label_>("label").defaulted(),
                   field<&Defaults::list_>("list").defaulted(),
                   field<&Defaults::map_>("map").defaulted(),
                   field<&Defaults::wallet_>("wallet").defaulted())
VELLMAR_RECORD_DEF(Modes, "Modes",
                   field<&Modes::mode_>("mode"),
                   field<&Modes::trios_>("trios").defaulted(),
                   field<&Modes::never_>("never"))
VELLMAR_RECORD_DEF(Circle, "variant Shape::Circle", field<&Circle::r_>("r"))

}  // namespace rt

template <>
struct vellmar::model::Codec<rt::Shape> {
  static const EnumDef& def() {
    static const EnumDef d{"Shape", {"Empty", "Circle"}};
    return d;
  }
  static void decode(const json::value& v, Ctx& ctx, rt::Shape& out) {
    ExternalTag tag = read_external_tag(def(), v, ctx);
    out.kind_ = tag.index;
    if (tag.index == 1) {
      if (!tag.data) ctx.invalid_type(v, "struct variant Shape::Circle");
      Ctx::Step step(ctx, tag.key);
      Codec<rt::Circle>::decode(*tag.data, ctx, out.circle_);
    }
    end_external_tag(v, tag, ctx);
  }
  static json::value encode(const rt::Shape& in) {
    if (in.kind_ == 0) return json::value("Empty");
    return json::object{{"Circle", Codec<rt::Circle>::encode(in.circle_)}};
  }
};

template <>
struct vellmar::model::Codec<rt::TaggedShape> {
  static const EnumDef& def() {
    static const EnumDef d{"TaggedShape", {"empty", "circle"}};
    return d;
  }
  static void decode(const json::value& v, Ctx& ctx, rt::TaggedShape& out) {
    out.kind_ = read_internal_tag(def(), "kind", v, ctx);
    if (out.kind_ == 1) {
      decode_record_fields(record_def(RecordTag<rt::Circle>{}), v.get_object(), ctx, &out.circle_, "kind");
    }
  }
  static json::value encode(const rt::TaggedShape& in) {
    json::object o{{"kind", def().names[in.kind_]}};
    if (in.kind_ == 1) o["r"] = in.circle_.r_;
    return o;
  }
};

template <>
struct vellmar::model::Codec<rt::TextOrNumber> {
  static void decode(const json::value& v, Ctx& ctx, rt::TextOrNumber& out) {
    std::string s;
    std::int64_t n = 0;
    if (try_decode(v, s)) out.text_ = s;
    else if (try_decode(v, n)) out.number_ = n;
    else fail_untagged("TextOrNumber", ctx);
  }
  static json::value encode(const rt::TextOrNumber& in) {
    return in.text_ ? json::value(*in.text_) : json::value(*in.number_);
  }
};

namespace {

using record_check::text_error;

// The reader's text for a read from the value tree of `text` ("" when it reads).
template <class T>
std::string tree_error_unplaced(std::string_view text) {
  json::value v = json::parse(text);
  try {
    model::from_value<T>(v);
  } catch (const model::DecodeError& e) {
    EXPECT_FALSE(e.position().has_value());
    return e.display();
  }
  return "";
}

struct ErrorCase {
  std::string text;
  std::string from_text;  // display text of the read from text
  std::string from_tree;  // text of the read from the value tree: "=" for from_text without position, "-" for none
};

std::string strip_position(const std::string& s) {
  auto at = s.rfind(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

template <class T>
void check_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_error<T>(c.text), c.from_text);
    if (c.from_tree == "-") continue;  // not a JSON document
    std::string tree = c.from_tree == "=" ? strip_position(c.from_text) : c.from_tree;
    EXPECT_EQ(tree_error_unplaced<T>(c.text), tree);
  }
}

template <class T>
void check_round_trips(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(model::to_text(model::from_text<T>(t)), t);
    EXPECT_EQ(model::to_text(model::from_value<T>(json::parse(t))), t);
  }
}

}  // namespace

TEST(Record, ObjectFormErrorsWithPositions) {
  check_errors<rt::Wallet>({
      {R"({"kind":1})", "invalid type: integer `1`, expected a string at line 1 column 9", "="},
      {R"({"kind":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 11", "="},
      {R"({"kind":null})", "invalid type: null, expected a string at line 1 column 12", "="},
      {R"({"kind":[1,2]})", "invalid type: sequence, expected a string at line 1 column 8", "="},
      {R"({"kind":{"a":1}})", "invalid type: map, expected a string at line 1 column 8", "="},
      {R"({"count":1})", "missing field `kind` at line 1 column 11", "="},
      {"{\n  \"count\": 1\n}", "missing field `kind` at line 3 column 1", "missing field `kind`"},
      // a value tree has lost the repeated key: the last value stands
      {R"({"kind":"a","kind":"b"})", "duplicate field `kind` at line 1 column 18", ""},
      // a repeated unknown key is no error; a repeated field is, even after other fields
      {R"({"x":1,"x":2,"kind":"a"})", "", ""},
      {"{ \"kind\" : 1 }", "invalid type: integer `1`, expected a string at line 1 column 12", "="},
      {"{\"kind\":\"a\",\n \"kind\" :\"b\"}", "duplicate field `kind` at line 2 column 8", ""},
      {R"({"kind":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22", "="},
      {R"({"kind":"a","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30", "="},
      {R"({"kind":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 23", "="},
      {R"({"kind":"a","tags":["x",3]})", "invalid type: integer `3`, expected a string at line 1 column 25", "="},
      {R"("w\"x")", "invalid type: string \"w\\\"x\", expected struct Wallet at line 1 column 6", "="},
      {R"(5)", "invalid type: integer `5`, expected struct Wallet at line 1 column 1", "="},
      {R"({"kind":"a"} x)", "trailing characters at line 1 column 14", "-"},
  });
}

TEST(Record, FirstErrorInDocumentOrderWins) {
  // the repeated key comes before the bad value, and the other way round
  EXPECT_EQ(text_error<rt::Wallet>(R"({"kind":"a","kind":"b","count":-1})"), "duplicate field `kind` at line 1 column 18");
  EXPECT_EQ(text_error<rt::Wallet>(R"({"count":-1,"kind":"a","kind":"b"})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 11");
  // a repeated key inside a nested record is found before the record's missing field (at its closing brace)
  EXPECT_EQ(text_error<rt::Holder>(R"({"wallet":{"note":"a","note":"b"}})"),
            "duplicate field `note` at line 1 column 28");
  // repeated keys inside free JSON and inside maps are no error: the last value wins
  auto h = model::from_text<rt::Holder>(R"({"free":{"a":1,"a":2},"deltas":{"k":{},"k":{"content":"c"}}})");
  EXPECT_EQ(json::to_compact(h.free_), R"({"a":2})");
  EXPECT_EQ(h.deltas_.at("k").content_, "c");
  // two missing required fields: the first in table order is reported
  EXPECT_EQ(tree_error_unplaced<rt::Holder>(R"({"wallet":{}})"), "missing field `kind`");
}

TEST(Record, AliasAndUnknownKeys) {
  auto d = model::from_text<rt::Delta>(R"({"reasoning_content":"r","other":[1,{"x":null}]})");
  EXPECT_EQ(d.reasoning_, "r");
  EXPECT_EQ(model::to_text(d), R"({"reasoning":"r"})");
  check_errors<rt::Delta>({
      {R"({"reasoning":"a","reasoning_content":"b"})", "duplicate field `reasoning` at line 1 column 36", "="},
      {R"({"reasoning":"a","reasoning_content"  :"b"})", "duplicate field `reasoning` at line 1 column 38", "="},
  });
}

TEST(Record, NumbersAndTheirLimits) {
  check_errors<rt::Numbers>({
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12", "="},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9", "="},
      {R"({"u64":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 10", "="},
      {R"({"u64":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 10", "="},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 27", "="},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17", "="},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26", "="},
      {R"({"f64":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 10", "="},
      {R"({"flag":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 14", "="},
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9", "="},
  });
  auto n = model::from_text<rt::Numbers>(
      R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f64":3,"i32":-5})");
  EXPECT_EQ(n.u64_, 18446744073709551615ull);
  EXPECT_EQ(n.i64_, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(n.f64_, 3.0);
  EXPECT_EQ(model::to_text(n), R"({"u64":18446744073709551615,"i32":-5,"i64":-9223372036854775808,"f64":3.0})");
}

TEST(Record, WritingRules) {
  check_round_trips<rt::Written>({
      R"({"asNull":null,"level":3})",
      R"({"asNull":"a","leftOut":"b","onlyTrue":true,"nonEmpty":[1,2],"level":0})",
  });
  auto w = model::from_text<rt::Written>(R"({"leftOut":null,"onlyTrue":false,"nonEmpty":[]})");
  EXPECT_FALSE(w.left_out_.has_value());
  EXPECT_EQ(w.level_, 3);
  EXPECT_EQ(model::to_text(w), R"({"asNull":null,"level":3})");
  EXPECT_EQ(model::to_pretty_text(w), "{\n  \"asNull\": null,\n  \"level\": 3\n}");
}

TEST(Record, NamedDefaults) {
  EXPECT_EQ(model::to_text(model::from_text<rt::Defaults>("{}")),
            R"({"label":"preset","list":["x","y"],"map":{"k":1},"wallet":{"kind":"w","count":9,"tags":["t"]}})");
  // null for a defaulted optional is none; given values replace the defaults whole
  EXPECT_EQ(model::to_text(model::from_text<rt::Defaults>(R"({"label":null,"list":["z"],"map":{"j":2},"wallet":{"kind":"v"}})")),
            R"({"list":["z"],"map":{"j":2},"wallet":{"kind":"v","count":0,"tags":[]}})");
}

TEST(Record, ArrayForm) {
  check_errors<rt::Wallet>({
      {R"([])", "invalid length 0, expected struct Wallet with 4 elements at line 1 column 2", "="},
      {R"(["a"])", "invalid length 1, expected struct Wallet with 4 elements at line 1 column 5", "="},
      // the defaulted `count` may be left out only at the end: `note` is needed
      {R"(["a",1])", "invalid length 2, expected struct Wallet with 4 elements at line 1 column 7", "="},
      {R"(["a",1,null])", "", ""},
      {R"(["a",1,null,[],9])", "trailing characters at line 1 column 16",
       "invalid length 5, expected fewer elements in array"},
      {R"(["a",-1,null])", "invalid value: integer `-1`, expected u32 at line 1 column 7", "="},
  });
  check_errors<rt::TokenReply>({{"[]", "invalid length 0, expected struct TokenReply with 1 element at line 1 column 2", "="}});
  auto w = model::from_text<rt::Wallet>(R"(["a",2,"n",["t"]])");
  EXPECT_EQ(model::to_text(w), R"({"kind":"a","count":2,"note":"n","tags":["t"]})");
  // a record with a catch-all has no array form
  check_errors<rt::Kept>({{R"(["a"])", "invalid type: sequence, expected struct Kept at line 1 column 0", "="}});
}

TEST(Record, CatchAllKeepsOtherKeys) {
  auto k = model::from_text<rt::Kept>(R"({"z":1,"id":"a","tail":"t","b":{"c":[true]}})");
  EXPECT_EQ(json::to_compact(k.rest_), R"({"z":1,"b":{"c":[true]}})");
  // the kept keys are written where the catch-all stands in the table
  EXPECT_EQ(model::to_text(k), R"({"id":"a","z":1,"b":{"c":[true]},"tail":"t"})");
  EXPECT_EQ(tree_error_unplaced<rt::Kept>(R"({"z":1})"), "missing field `id`");
}

TEST(Record, NestedValuesAndPositions) {
  check_round_trips<rt::Holder>({
      R"({"wallet":{"kind":"a","count":0,"tags":[]},"replies":[{"session":"s"}],"deltas":{"a":{},"b":{"content":"c"}},"pair":["x",-2],"free":{"b":1,"a":[null,1.5]}})",
      R"({"replies":[],"deltas":{},"free":null})",
  });
  check_errors<rt::Holder>({
      {"{\"replies\": [\n  {\"session\": \"s\"},\n  {\"session\": 7}\n]}",
       "invalid type: integer `7`, expected a string at line 3 column 15", "="},
      {R"({"deltas":{"k":{"content":false}}})", "invalid type: boolean `false`, expected a string at line 1 column 31", "="},
      {R"({"pair":["x"]})", "invalid length 1, expected a tuple of size 2 at line 1 column 13", "="},
      {R"({"pair":["x",1,2]})", "trailing characters at line 1 column 16", "invalid length 3, expected fewer elements in array"},
      {R"({"pair":{"x":1}})", "invalid type: map, expected a tuple of size 2 at line 1 column 8", "="},
      {R"({"replies":{}})", "invalid type: map, expected a sequence at line 1 column 11", "="},
      {R"({"deltas":[]})", "invalid type: sequence, expected a map at line 1 column 10", "="},
  });
  // boost::json conversions go through the same tables
  rt::Holder h = boost::json::value_to<rt::Holder>(json::parse(R"({"wallet":{"kind":"k"}})"));
  EXPECT_EQ(h.wallet_->kind_, "k");
  EXPECT_EQ(json::to_compact(boost::json::value_from(h)),
            R"({"wallet":{"kind":"k","count":0,"tags":[]},"replies":[],"deltas":{},"free":null})");
  EXPECT_THROW(boost::json::value_to<rt::Holder>(json::parse(R"({"wallet":1})")), model::DecodeError);
}

TEST(Record, RecursionLimit) {
  auto nested = [](int depth) {
    return "{\"free\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_EQ(text_error<rt::Holder>(nested(127)), "");
  EXPECT_EQ(text_error<rt::Holder>(nested(128)), "recursion limit exceeded at line 1 column 135");
}

TEST(Record, NameFormEnumerations) {
  check_errors<rt::Modes>({
      {R"({"mode":"auto"})", "unknown variant `auto`, expected `direct` or `proxy` at line 1 column 14", "="},
      {R"({"mode":"Proxy"})", "unknown variant `Proxy`, expected `direct` or `proxy` at line 1 column 15", "="},
      {R"({"trios":["d"]})", "unknown variant `d`, expected one of `a`, `b`, `c` at line 1 column 13", "="},
      {R"({"never":"x"})", "unknown variant `x`, there are no variants at line 1 column 12", "="},
      {R"({"mode":3})", "expected value at line 1 column 9", "invalid type: integer `3`, expected string or map"},
      {R"({"mode":true})", "expected value at line 1 column 9", "invalid type: boolean `true`, expected string or map"},
      // from text the reader meets a second key after the first one's value, and a missing key at the brace
      {R"({"mode":{"proxy":null ,"direct":null}})", "expected value at line 1 column 22",
       "invalid value: map, expected map with a single key"},
      {R"({"mode":{"auto":null,"direct":null}})", "unknown variant `auto`, expected `direct` or `proxy` at line 1 column 15",
       "invalid value: map, expected map with a single key"},
      {R"({"mode":{ }})", "expected value at line 1 column 11", "invalid value: map, expected map with a single key"},
      {R"({"mode":{"auto":null}})", "unknown variant `auto`, expected `direct` or `proxy` at line 1 column 15", "="},
      {R"({"mode":{"proxy":1}})", "invalid type: integer `1`, expected unit at line 1 column 18", "="},
      {R"({"trios":null})", "invalid type: null, expected a sequence at line 1 column 13", "="},
  });
  auto m = model::from_text<rt::Modes>(R"({"mode":{"proxy":null},"trios":["c","a"]})");
  EXPECT_EQ(m.mode_, rt::Mode::Proxy);
  EXPECT_EQ(model::to_text(m), R"({"mode":"proxy","trios":["c","a"]})");
  EXPECT_EQ(model::enum_name(rt::Trio::B), "b");
}

TEST(Record, EnumerationsCarryingData) {
  auto shape = model::from_text<rt::Shape>(R"({"Circle":{"r":2}})");
  EXPECT_EQ(shape.kind_, 1u);
  EXPECT_EQ(shape.circle_.r_, 2.0);
  EXPECT_EQ(model::to_text(shape), R"({"Circle":{"r":2.0}})");
  EXPECT_EQ(model::from_text<rt::Shape>(R"("Empty")").kind_, 0u);
  check_errors<rt::Shape>({
      {R"({"Circle":{}})", "missing field `r` at line 1 column 12", "="},
      {R"({"Circle":[]})", "invalid length 0, expected struct variant Shape::Circle with 1 element at line 1 column 12", "="},
      {R"({"Square":{}})", "unknown variant `Square`, expected `Empty` or `Circle` at line 1 column 9", "="},
      {R"({"Circle":{"r":1},"Empty":null})", "expected value at line 1 column 17", "invalid value: map, expected map with a single key"},
  });

  auto tagged = model::from_text<rt::TaggedShape>(R"({"r":1.5,"kind":"circle","extra":0})");
  EXPECT_EQ(tagged.kind_, 1u);
  EXPECT_EQ(tagged.circle_.r_, 1.5);
  check_errors<rt::TaggedShape>({
      {R"({"r":1})", "missing field `kind` at line 1 column 7", "="},
      {R"({"kind":"square"})", "unknown variant `square`, expected `empty` or `circle` at line 1 column 16", "="},
      {R"({"kind":"circle"})", "missing field `r` at line 1 column 17", "="},
      {R"({"kind":"circle","r":1,"r":2})", "duplicate field `r` at line 1 column 26", ""},
      {R"([1])", "invalid type: sequence, expected internally tagged enum TaggedShape at line 1 column 0", "="},
  });

  EXPECT_EQ(model::from_text<rt::TextOrNumber>(R"("a")").text_, "a");
  EXPECT_EQ(model::from_text<rt::TextOrNumber>("-4").number_, -4);
  check_errors<rt::TextOrNumber>({
      {"true", "data did not match any variant of untagged enum TextOrNumber at line 1 column 4", "="},
  });
}

TEST(Record, CommandArguments) {
  json::object args = json::parse(R"({"wallet":{"kind":1},"ok":{"kind":"k"},"none":null})").as_object();
  EXPECT_EQ(model::decode_arg<rt::Wallet>(args, "save_wallet", "ok").kind_, "k");
  EXPECT_FALSE(model::decode_arg<std::optional<rt::Wallet>>(args, "save_wallet", "none").has_value());
  EXPECT_FALSE(model::decode_arg<std::optional<rt::Wallet>>(args, "save_wallet", "absent").has_value());
  auto error = [&](const char* name) {
    try {
      model::decode_arg<rt::Wallet>(args, "save_wallet", name);
    } catch (const model::DecodeError& e) {
      EXPECT_FALSE(e.position().has_value());
      return e.display();
    }
    return std::string();
  };
  EXPECT_EQ(error("wallet"), "invalid args `wallet` for command `save_wallet`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error("absent"), "invalid args `absent` for command `save_wallet`: command save_wallet missing required key absent");
  EXPECT_EQ(error("none"), "invalid args `none` for command `save_wallet`: invalid type: null, expected struct Wallet");
  EXPECT_EQ(model::bytes_payload_error("save_wallet", "wallet"),
            "command save_wallet expected a value for key wallet but the IPC call used a bytes payload");
}
