// Typed JSON records. One field table per record drives both directions:
// - reading from a value tree (command arguments) or from JSON text (files, columns, replies), with the
//   reader's exact error texts ("missing field `id`", "invalid type: integer `5`, expected a string"), and
//   from text with " at line L column C" behind them;
// - writing to a value tree, compact or pretty text: keys in table order, absent values left out or
//   written as null, per field.
//
// Declaring a record takes the struct, one line in its header and the table in its .cpp, both in the
// record's own namespace:
//
//   // endpoint.h
//   struct CustomEndpoint {
//     std::string url_;
//     std::int64_t added_at_ = 0;
//     std::optional<std::int64_t> last_used_;  // std::optional: absent or null reads as none
//   };
//   VELLMAR_RECORD(CustomEndpoint);
//
//   // endpoint.cpp
//   VELLMAR_RECORD_DEF(CustomEndpoint, "CustomEndpoint",
//       field<&CustomEndpoint::url_>("url"),             // a plain member is required
//       field<&CustomEndpoint::added_at_>("addedAt"),
//       field<&CustomEndpoint::last_used_>("lastUsed"))   // optional, left out when none
//
//   CustomEndpoint e = model::from_text<CustomEndpoint>(text);    // throws DecodeError
//   std::string out = model::to_text(e);                           // compact JSON
//   boost::json::value v = boost::json::value_from(e);             // tag_invoke is declared too
//
// Field modifiers (chain them): .defaulted() (absent keeps the member's initial value; the array form may
// end before it), .alias("other_key"), .null_if_none() (write null instead of leaving an absent optional
// out), .omit_if_empty(), .omit_if_false(), .omit_if_default(), .array_optional() (the array form may end
// before this field), .usize() (a size_t member whose errors say "usize"), .catch_all() (a json::object
// member that keeps every unclaimed key; such a record has no array form).
//
// Value-less enumerations are written as their names:
//   enum class ClaudeDesktopMode { Direct, Proxy };
//   VELLMAR_ENUM(ClaudeDesktopMode);                                          // header
//   VELLMAR_ENUM_DEF(ClaudeDesktopMode, "ClaudeDesktopMode", "direct", "proxy");  // .cpp, in value order
//
// Any other form (enumerations carrying data, untagged alternatives) is a hand-written specialisation of
// `Codec<T>` built from the helpers at the end of this file (read_external_tag, read_internal_tag,
// decode_record_fields, try_decode, fail_untagged); tests/model/record_test.cpp shows one of each. The
// data of a struct variant is a record named "variant Enum::Variant", so that its errors read
// "struct variant Enum::Variant".
//
// Command arguments: decode_arg<T>(args, command, name) gives the "invalid args `name` for command `c`: ..."
// texts of a failed argument.
//
// A read fails with the first error in document order. From a value tree a repeated key has already
// kept its last value, so only a read from text reports "duplicate field".
#pragma once

#include "core/json.h"

#include <boost/json/conversion.hpp>

#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellmar::model {

// A failed read. `message` is the reader's text; a read from JSON text also knows where it failed.
class DecodeError : public std::exception {
 public:
  explicit DecodeError(std::string message, std::optional<json::LineCol> position = std::nullopt);
  const std::string& message() const { return message_; }
  const std::optional<json::LineCol>& position() const { return position_; }
  // message + " at line L column C" when the position is known
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  std::string message_;
  std::optional<json::LineCol> position_;
  std::string display_;
};

// Where a failure sits relative to the value it concerns, which gives its column in JSON text: a scalar
// is consumed before it is judged (ValueEnd), an array or object is not (ValueBegin), a byte only looked
// at counts as read (AfterFirstByte), a key fails right after its closing quote (KeyEnd) or, for a
// repeated field, after the blanks behind it too (AfterKey); AfterValue is a value and the blanks behind it.
enum class Anchor : std::uint8_t { ValueEnd, ValueBegin, AfterFirstByte, KeyEnd, AfterKey, AfterValue };

// The state of one read: where in the document the reader stands and, for a read from text, the
// repeated keys that the text held (a value tree has lost them).
class Ctx {
 public:
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  bool from_text() const { return from_text_; }

  [[noreturn]] void fail(std::string message, Anchor anchor) const;
  // Fails with `text_message` instead when reading from text.
  [[noreturn]] void fail_split(std::string message, std::string text_message, Anchor text_anchor) const;
  // "invalid type: {found}, expected {expected}"; anchored after a scalar, before a container.
  [[noreturn]] void invalid_type(const json::value& found, std::string_view expected) const;
  // "invalid value: {found}, expected {expected}"
  [[noreturn]] void invalid_value(const json::value& found, std::string_view expected) const;

  // A guard that steps into an object member or array element for its own life.
  class Step {
   public:
    Step(Ctx& ctx, std::string_view key) : ctx_(ctx) { ctx_.path_.emplace_back(std::string(key)); }
    Step(Ctx& ctx, std::size_t index) : ctx_(ctx) { ctx_.path_.emplace_back(index); }
    ~Step() { ctx_.path_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    Ctx& ctx_;
  };

  const json::Path& path() const { return path_; }

  // Called by the record reader on every object it reads as a record: notes the repeated keys of that
  // object which name a field. `field_of` maps a key to its field's main key (empty when none).
  template <class F>
  void note_duplicates(F&& field_of) {
    if (duplicates_ == nullptr || duplicates_->empty()) return;
    for (const json::Duplicate& d : *duplicates_) {
      if (d.object_path != path_) continue;
      std::string_view main = field_of(d.key);
      if (!main.empty()) note_duplicate(main, d.key_end);
    }
  }

 private:
  friend struct ReadRun;
  void note_duplicate(std::string_view main_key, std::size_t key_end);

  json::Path path_;
  bool from_text_ = false;
  const std::vector<json::Duplicate>* duplicates_ = nullptr;
  // the earliest repeated field key met so far (text reads only)
  std::optional<std::pair<std::size_t, std::string>> first_duplicate_;
};

// ---- codecs ----

// How a type reads from and writes to JSON. Specialise it for a hand-written form:
//   static void decode(const json::value& v, Ctx& ctx, T& out);  // replaces what `out` holds
//   static json::value encode(const T& in);
template <class T>
struct Codec;

template <class T>
struct RecordTag {};
template <class T>
struct EnumTag {};

struct RecordDef;
struct EnumDef;

template <class T>
concept Record = requires {
  { record_def(RecordTag<T>{}) } -> std::same_as<const RecordDef&>;
};
template <class T>
concept NamedEnum = requires {
  { enum_def(EnumTag<T>{}) } -> std::same_as<const EnumDef&>;
};

template <>
struct Codec<std::string> {
  static void decode(const json::value& v, Ctx& ctx, std::string& out);
  static json::value encode(const std::string& in) { return json::value(in); }
};
template <>
struct Codec<bool> {
  static void decode(const json::value& v, Ctx& ctx, bool& out);
  static json::value encode(bool in) { return json::value(in); }
};
template <>
struct Codec<double> {
  static void decode(const json::value& v, Ctx& ctx, double& out);
  static json::value encode(double in) { return json::value(in); }
};
// Free JSON: any value, kept whole (null included).
template <>
struct Codec<json::value> {
  static void decode(const json::value& v, Ctx&, json::value& out) { out = v; }
  static json::value encode(const json::value& in) { return in; }
};
template <>
struct Codec<json::object> {
  static void decode(const json::value& v, Ctx& ctx, json::object& out);
  static json::value encode(const json::object& in) { return json::value(in); }
};
template <>
struct Codec<json::array> {
  static void decode(const json::value& v, Ctx& ctx, json::array& out);
  static json::value encode(const json::array& in) { return json::value(in); }
};

namespace detail {
std::int64_t decode_signed(const json::value& v, Ctx& ctx, std::int64_t min, std::int64_t max,
                           std::string_view name);
std::uint64_t decode_unsigned(const json::value& v, Ctx& ctx, std::uint64_t max, std::string_view name);

template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> {
  static void decode(const json::value& v, Ctx& ctx, T& out) {
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<T>(detail::decode_signed(v, ctx, std::numeric_limits<T>::min(),
                                                 std::numeric_limits<T>::max(), detail::int_name<T>()));
    } else {
      out = static_cast<T>(detail::decode_unsigned(v, ctx, std::numeric_limits<T>::max(), detail::int_name<T>()));
    }
  }
  static json::value encode(T in) {
    if constexpr (std::is_signed_v<T>) return json::value(static_cast<std::int64_t>(in));
    else return json::value(static_cast<std::uint64_t>(in));
  }
};

// Optional: null reads as none; none writes null (fields usually leave it out instead).
template <class T>
struct Codec<std::optional<T>> {
  static void decode(const json::value& v, Ctx& ctx, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    out.emplace();
    Codec<T>::decode(v, ctx, *out);
  }
  static json::value encode(const std::optional<T>& in) { return in ? Codec<T>::encode(*in) : json::value(); }
};

namespace detail {
// Fails unless `v` is an array ("a sequence") / an object ("a map").
const json::array& expect_array(const json::value& v, Ctx& ctx, std::string_view expected);
const json::object& expect_object(const json::value& v, Ctx& ctx, std::string_view expected);
}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static void decode(const json::value& v, Ctx& ctx, std::vector<T>& out) {
    const json::array& a = detail::expect_array(v, ctx, "a sequence");
    out.clear();
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      Ctx::Step step(ctx, i);
      out.emplace_back();
      Codec<T>::decode(a[i], ctx, out.back());
    }
  }
  static json::value encode(const std::vector<T>& in) {
    json::array a;
    a.reserve(in.size());
    for (const T& e : in) a.push_back(Codec<T>::encode(e));
    return a;
  }
};

// A map keyed by text; written in key order. A key repeated in the text keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static void decode(const json::value& v, Ctx& ctx, std::map<std::string, T>& out) {
    const json::object& o = detail::expect_object(v, ctx, "a map");
    out.clear();
    for (const auto& kv : o) {
      Ctx::Step step(ctx, kv.key());
      Codec<T>::decode(kv.value(), ctx, out[std::string(kv.key())]);
    }
  }
  static json::value encode(const std::map<std::string, T>& in) {
    json::object o;
    for (const auto& [k, e] : in) o.emplace(k, Codec<T>::encode(e));
    return o;
  }
};

namespace detail {
// Checks the length of a pair's array: "invalid length N, expected a tuple of size 2".
void check_pair(const json::array& a, Ctx& ctx);
}  // namespace detail

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void decode(const json::value& v, Ctx& ctx, std::pair<A, B>& out) {
    const json::array& a = detail::expect_array(v, ctx, "a tuple of size 2");
    if (a.size() < 2) detail::check_pair(a, ctx);
    {
      Ctx::Step step(ctx, std::size_t{0});
      Codec<A>::decode(a[0], ctx, out.first);
    }
    {
      Ctx::Step step(ctx, std::size_t{1});
      Codec<B>::decode(a[1], ctx, out.second);
    }
    if (a.size() > 2) detail::check_pair(a, ctx);
  }
  static json::value encode(const std::pair<A, B>& in) {
    return json::array{Codec<A>::encode(in.first), Codec<B>::encode(in.second)};
  }
};

// ---- records ----

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// One row of a record's field table, with the member's reader and writer.
struct FieldDesc {
  using DecodeFn = void (*)(const json::value&, Ctx&, void* record);
  using EncodeFn = json::value (*)(const void* record);
  using SkipFn = bool (*)(const void* record);
  using KeepFn = void (*)(void* record, std::string_view key, const json::value& v);

  std::string_view key;
  std::vector<std::string_view> aliases;
  Presence presence = Presence::Required;
  bool array_omissible = false;  // the array form may end before this field
  DecodeFn decode = nullptr;
  EncodeFn encode = nullptr;
  SkipFn skip = nullptr;         // when it answers true, the field is not written
  KeepFn keep = nullptr;         // set on the catch-all field only
};

namespace detail {
template <class>
struct member_of;
template <class C, class M>
struct member_of<M C::*> {
  using record = C;
  using type = M;
};
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

template <auto Member>
struct field : FieldDesc {
  using R = typename detail::member_of<decltype(Member)>::record;
  using M = typename detail::member_of<decltype(Member)>::type;

  explicit field(std::string_view k) {
    key = k;
    decode = [](const json::value& v, Ctx& ctx, void* r) { Codec<M>::decode(v, ctx, static_cast<R*>(r)->*Member); };
    encode = [](const void* r) { return Codec<M>::encode(static_cast<const R*>(r)->*Member); };
    if constexpr (detail::is_optional<M>) {
      presence = Presence::Optional;
      skip = [](const void* r) { return !(static_cast<const R*>(r)->*Member).has_value(); };
    }
  }
  field& defaulted() {
    presence = Presence::Defaulted;
    array_omissible = true;
    return *this;
  }
  field& alias(std::string_view a) {
    aliases.push_back(a);
    return *this;
  }
  field& null_if_none() {
    skip = nullptr;
    return *this;
  }
  field& omit_if_empty() {
    skip = [](const void* r) { return (static_cast<const R*>(r)->*Member).empty(); };
    return *this;
  }
  field& omit_if_false()
    requires std::same_as<M, bool>
  {
    skip = [](const void* r) { return !(static_cast<const R*>(r)->*Member); };
    return *this;
  }
  field& omit_if_default() {
    skip = [](const void* r) { return static_cast<const R*>(r)->*Member == M{}; };
    return *this;
  }
  field& array_optional() {
    array_omissible = true;
    return *this;
  }
  // An unsigned size: its errors name "usize" where a 64-bit field names "u64".
  field& usize()
    requires(std::same_as<M, std::size_t> || std::same_as<M, std::optional<std::size_t>>)
  {
    decode = [](const json::value& v, Ctx& ctx, void* r) {
      M& m = static_cast<R*>(r)->*Member;
      if constexpr (detail::is_optional<M>) {
        if (v.is_null()) return;
      }
      m = static_cast<std::size_t>(detail::decode_unsigned(v, ctx, std::numeric_limits<std::size_t>::max(), "usize"));
    };
    return *this;
  }
  field& catch_all()
    requires std::same_as<M, json::object>
  {
    presence = Presence::Defaulted;
    keep = [](void* r, std::string_view k, const json::value& v) {
      (static_cast<R*>(r)->*Member).insert_or_assign(k, v);
    };
    return *this;
  }
};

struct RecordDef {
  std::string name;             // "Provider"
  std::string expecting;        // "struct Provider"
  std::string array_expecting;  // "struct Provider with 12 elements"
  std::vector<FieldDesc> fields;
  int catch_all = -1;           // index of the catch-all field, or -1

  // The field that a key names (main key first, then aliases), or -1.
  int find(std::string_view key) const;
};

RecordDef make_record_def(std::string_view name, std::vector<FieldDesc> fields);
// Reads a record (object form or array form) into `out`, which must be default-constructed.
void decode_record(const RecordDef& def, const json::value& v, Ctx& ctx, void* out);
// Reads the members of an object into the record, for forms that take the object apart themselves
// (internally tagged enumerations): `skip_key` names a key that is not a field (the tag).
void decode_record_fields(const RecordDef& def, const json::object& o, Ctx& ctx, void* out,
                          std::string_view skip_key = {});
json::object encode_record(const RecordDef& def, const void* in);

template <Record T>
struct Codec<T> {
  static void decode(const json::value& v, Ctx& ctx, T& out) {
    // a given record starts from its own defaults, not from the value it replaces
    out = T{};
    decode_record(record_def(RecordTag<T>{}), v, ctx, &out);
  }
  static json::value encode(const T& in) { return encode_record(record_def(RecordTag<T>{}), &in); }
};

// ---- enumerations ----

struct EnumDef {
  std::string name;                     // "ClaudeDesktopMode"
  std::vector<std::string_view> names;  // in value order

  // The index of a name, or -1.
  int find(std::string_view n) const;
  // "unknown variant `x`, expected `a` or `b`"
  std::string unknown_variant(std::string_view n) const;
};

// Reads a name-form value: a string, or (from a value tree and from text) an object with one key whose
// value is null. Answers the index.
std::size_t decode_enum(const EnumDef& def, const json::value& v, Ctx& ctx);

template <NamedEnum T>
struct Codec<T> {
  static void decode(const json::value& v, Ctx& ctx, T& out) {
    out = static_cast<T>(decode_enum(enum_def(EnumTag<T>{}), v, ctx));
  }
  static json::value encode(T in) {
    return json::value(enum_def(EnumTag<T>{}).names.at(static_cast<std::size_t>(in)));
  }
};

// The name of an enumeration value.
template <NamedEnum T>
std::string_view enum_name(T v) {
  return enum_def(EnumTag<T>{}).names.at(static_cast<std::size_t>(v));
}

// ---- helpers for hand-written codecs ----

// An externally tagged value: a string (a variant without data) or an object with one key naming the
// variant. Answers the variant's index and its data (nullptr for a bare string). Read the data inside
// `Ctx::Step step(ctx, tag.key)` so that its errors get their position, then call end_external_tag.
struct ExternalTag {
  std::size_t index;
  const json::value* data;  // nullptr for the string form
  std::string_view key;     // the object's first key (empty for the string form)
};
ExternalTag read_external_tag(const EnumDef& def, const json::value& v, Ctx& ctx);
// After the data: a read from text fails on a second key only now ("expected value"), since the text
// reader meets it after the data.
void end_external_tag(const json::value& v, const ExternalTag& tag, Ctx& ctx);

// An internally tagged value: an object whose `tag_key` names the variant ("missing field `{tag}`" when
// absent). Answers the variant's index; the caller then reads the other keys, usually with
// decode_record_fields.
std::size_t read_internal_tag(const EnumDef& def, std::string_view tag_key, const json::value& v, Ctx& ctx);

// Fails with "data did not match any variant of untagged enum {name}".
[[noreturn]] void fail_untagged(std::string_view name, Ctx& ctx);

namespace detail {
using DecodeFn = void (*)(const json::value&, Ctx&, void*);
bool try_decode(DecodeFn fn, const json::value& v, void* out);
void decode_tree(DecodeFn fn, const json::value& v, void* out);
void decode_text(DecodeFn fn, std::string_view text, void* out);
template <class T>
void decode_into(const json::value& v, Ctx& ctx, void* out) {
  Codec<T>::decode(v, ctx, *static_cast<T*>(out));
}
}  // namespace detail

// Tries a form on a value (for untagged alternatives): true and `out` filled when it reads.
template <class T>
bool try_decode(const json::value& v, T& out) {
  T tmp{};
  if (!detail::try_decode(&detail::decode_into<T>, v, &tmp)) return false;
  out = std::move(tmp);
  return true;
}

// ---- entry points ----

// Reads from a value tree; throws DecodeError (no position).
template <class T>
T from_value(const json::value& v) {
  T out{};
  detail::decode_tree(&detail::decode_into<T>, v, &out);
  return out;
}

// Reads from JSON text; throws DecodeError with the position ("... at line 1 column 9").
template <class T>
T from_text(std::string_view text) {
  T out{};
  detail::decode_text(&detail::decode_into<T>, text, &out);
  return out;
}

template <class T>
json::value to_value(const T& in) {
  return Codec<T>::encode(in);
}
template <class T>
std::string to_text(const T& in) {
  return json::to_compact(Codec<T>::encode(in));
}
template <class T>
std::string to_pretty_text(const T& in) {
  return json::to_pretty(Codec<T>::encode(in));
}

// ---- command arguments ----

namespace detail {
// "invalid args `{name}` for command `{command}`: {inner}"
[[noreturn]] void fail_arg(std::string_view command, std::string_view name, std::string_view inner);
}  // namespace detail

// Reads one argument of a command call from the call's argument object, looked up by its camelCase name.
// An optional argument (T = std::optional<...>) that is missing or null is none. Throws DecodeError with
// "invalid args `{name}` for command `{command}`: " and the reader's error, or
// "command {command} missing required key {name}" for a required argument that is missing.
template <class T>
T decode_arg(const json::object& args, std::string_view command, std::string_view name) {
  const json::value* v = args.if_contains(name);
  if (!v) {
    if constexpr (detail::is_optional<T>) return T{};
    detail::fail_arg(command, name, "command " + std::string(command) + " missing required key " + std::string(name));
  }
  try {
    return from_value<T>(*v);
  } catch (const DecodeError& e) {
    detail::fail_arg(command, name, e.message());
  }
}

// The inner text for a call that sent raw bytes where an argument object was expected.
std::string bytes_payload_error(std::string_view command, std::string_view name);

}  // namespace vellmar::model

// Declares a record's table (defined with VELLMAR_RECORD_DEF) and its boost::json conversions. Use it in
// the record's own namespace, right after the struct.
#define VELLMAR_RECORD(T)                                                                      \
  const ::vellmar::model::RecordDef& record_def(::vellmar::model::RecordTag<T>);              \
  void tag_invoke(const ::boost::json::value_from_tag&, ::boost::json::value& jv, const T& v); \
  T tag_invoke(const ::boost::json::value_to_tag<T>&, const ::boost::json::value& jv)

#define VELLMAR_RECORD_DEF(T, NAME, ...)                                                                  \
  const ::vellmar::model::RecordDef& record_def(::vellmar::model::RecordTag<T>) {                         \
    using ::vellmar::model::field;                                                                        \
    static const ::vellmar::model::RecordDef def = ::vellmar::model::make_record_def(NAME, {__VA_ARGS__}); \
    return def;                                                                                           \
  }                                                                                                       \
  void tag_invoke(const ::boost::json::value_from_tag&, ::boost::json::value& jv, const T& v) {          \
    jv = ::vellmar::model::to_value(v);                                                                   \
  }                                                                                                       \
  T tag_invoke(const ::boost::json::value_to_tag<T>&, const ::boost::json::value& jv) {                  \
    return ::vellmar::model::from_value<T>(jv);                                                           \
  }

#define VELLMAR_ENUM(T)                                                                        \
  const ::vellmar::model::EnumDef& enum_def(::vellmar::model::EnumTag<T>);                    \
  void tag_invoke(const ::boost::json::value_from_tag&, ::boost::json::value& jv, const T& v); \
  T tag_invoke(const ::boost::json::value_to_tag<T>&, const ::boost::json::value& jv)

#define VELLMAR_ENUM_DEF(T, NAME, ...)                                                           \
  const ::vellmar::model::EnumDef& enum_def(::vellmar::model::EnumTag<T>) {                      \
    static const ::vellmar::model::EnumDef def{NAME, {__VA_ARGS__}};                             \
    return def;                                                                                  \
  }                                                                                              \
  void tag_invoke(const ::boost::json::value_from_tag&, ::boost::json::value& jv, const T& v) { \
    jv = ::vellmar::model::to_value(v);                                                          \
  }                                                                                              \
  T tag_invoke(const ::boost::json::value_to_tag<T>&, const ::boost::json::value& jv) {         \
    return ::vellmar::model::from_value<T>(jv);                                                  \
  }
