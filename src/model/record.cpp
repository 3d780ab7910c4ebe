#include "model/record.h"

#include <algorithm>
#include <stdexcept>

namespace vellmar::model {

DecodeError::DecodeError(std::string message, std::optional<json::LineCol> position)
    : message_(std::move(message)), position_(position), display_(message_) {
  if (position_) {
    display_ += " at line " + std::to_string(position_->line) + " column " + std::to_string(position_->column);
  }
}

namespace {

// Unwinds a read; carries where it failed so that a read from text can give the position.
struct Failure {
  std::string message;
  std::string text_message;  // used instead of `message` by a read from text, when set
  Anchor anchor;
  json::Path path;
};

std::string names_list(const std::vector<std::string_view>& names) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

std::string elements(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

}  // namespace

// ---- Ctx ----

void Ctx::fail(std::string message, Anchor anchor) const { throw Failure{std::move(message), {}, anchor, path_}; }

void Ctx::fail_split(std::string message, std::string text_message, Anchor text_anchor) const {
  throw Failure{std::move(message), std::move(text_message), text_anchor, path_};
}

void Ctx::invalid_type(const json::value& found, std::string_view expected) const {
  Anchor a = (found.is_array() || found.is_object()) ? Anchor::ValueBegin : Anchor::ValueEnd;
  fail("invalid type: " + json::describe(found) + ", expected " + std::string(expected), a);
}

void Ctx::invalid_value(const json::value& found, std::string_view expected) const {
  Anchor a = (found.is_array() || found.is_object()) ? Anchor::ValueBegin : Anchor::ValueEnd;
  fail("invalid value: " + json::describe(found) + ", expected " + std::string(expected), a);
}

void Ctx::note_duplicate(std::string_view main_key, std::size_t key_end) {
  if (!first_duplicate_ || key_end < first_duplicate_->first) {
    first_duplicate_.emplace(key_end, "duplicate field `" + std::string(main_key) + "`");
  }
}

// Runs one read and turns its failure into a DecodeError.
struct ReadRun {
  static void tree(detail::DecodeFn fn, const json::value& v, void* out) {
    Ctx ctx;
    try {
      fn(v, ctx, out);
    } catch (Failure& f) {
      throw DecodeError(std::move(f.message));
    }
  }

  static void text(detail::DecodeFn fn, std::string_view text, void* out) {
    json::Detailed doc;
    try {
      doc = json::parse_detailed(text);
    } catch (const json::ParseFailure& pf) {
      const json::ParseError& e = pf.error();
      if (e.line == 0) throw DecodeError(e.message);
      throw DecodeError(e.message, json::LineCol{e.line, e.column});
    }
    Ctx ctx;
    ctx.from_text_ = true;
    ctx.duplicates_ = &doc.duplicates;
    std::optional<Failure> failure;
    try {
      fn(doc.root, ctx, out);
    } catch (Failure& f) {
      failure = std::move(f);
    }
    // Reported is whichever comes first in the text: the failure or a repeated field key.
    std::optional<std::size_t> fail_at;
    if (failure) {
      if (auto span = json::locate(text, failure->path)) {
        switch (failure->anchor) {
          case Anchor::ValueEnd: fail_at = span->end; break;
          case Anchor::ValueBegin: fail_at = span->begin; break;
          case Anchor::AfterFirstByte: fail_at = span->begin + 1; break;
          case Anchor::KeyEnd: fail_at = span->key_end; break;
          case Anchor::AfterKey: fail_at = skip_blanks(text, span->key_end); break;
          case Anchor::AfterValue: fail_at = skip_blanks(text, span->end); break;
        }
      }
    }
    // the reader has also taken the blanks behind a repeated key when it fails
    if (ctx.first_duplicate_) ctx.first_duplicate_->first = skip_blanks(text, ctx.first_duplicate_->first);
    if (ctx.first_duplicate_ && (!failure || !fail_at || ctx.first_duplicate_->first <= *fail_at)) {
      throw DecodeError(std::move(ctx.first_duplicate_->second), json::line_col(text, ctx.first_duplicate_->first));
    }
    if (!failure) return;
    std::string message = failure->text_message.empty() ? std::move(failure->message) : std::move(failure->text_message);
    if (!fail_at) throw DecodeError(std::move(message));
    throw DecodeError(std::move(message), json::line_col(text, *fail_at));
  }

  static bool attempt(detail::DecodeFn fn, const json::value& v, void* out) {
    Ctx ctx;
    try {
      fn(v, ctx, out);
      return true;
    } catch (Failure&) {
      return false;
    }
  }
};

namespace detail {
void decode_tree(DecodeFn fn, const json::value& v, void* out) { ReadRun::tree(fn, v, out); }
void decode_text(DecodeFn fn, std::string_view text, void* out) { ReadRun::text(fn, text, out); }
bool try_decode(DecodeFn fn, const json::value& v, void* out) { return ReadRun::attempt(fn, v, out); }
}  // namespace detail

// ---- scalar codecs ----

void Codec<std::string>::decode(const json::value& v, Ctx& ctx, std::string& out) {
  if (!v.is_string()) ctx.invalid_type(v, "a string");
  out = v.get_string();
}

void Codec<bool>::decode(const json::value& v, Ctx& ctx, bool& out) {
  if (!v.is_bool()) ctx.invalid_type(v, "a boolean");
  out = v.get_bool();
}

void Codec<double>::decode(const json::value& v, Ctx& ctx, double& out) {
  if (v.is_double()) out = v.get_double();
  else if (v.is_int64()) out = static_cast<double>(v.get_int64());
  else if (v.is_uint64()) out = static_cast<double>(v.get_uint64());
  else ctx.invalid_type(v, "f64");
}

void Codec<json::object>::decode(const json::value& v, Ctx& ctx, json::object& out) {
  out = detail::expect_object(v, ctx, "a map");
}

void Codec<json::array>::decode(const json::value& v, Ctx& ctx, json::array& out) {
  out = detail::expect_array(v, ctx, "a sequence");
}

namespace detail {

std::int64_t decode_signed(const json::value& v, Ctx& ctx, std::int64_t min, std::int64_t max, std::string_view name) {
  if (v.is_int64()) {
    std::int64_t n = v.get_int64();
    if (n < min || n > max) ctx.invalid_value(v, name);
    return n;
  }
  if (v.is_uint64()) {
    std::uint64_t n = v.get_uint64();
    if (n > static_cast<std::uint64_t>(max)) ctx.invalid_value(v, name);
    return static_cast<std::int64_t>(n);
  }
  ctx.invalid_type(v, name);
}

std::uint64_t decode_unsigned(const json::value& v, Ctx& ctx, std::uint64_t max, std::string_view name) {
  if (v.is_int64()) {
    std::int64_t n = v.get_int64();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) ctx.invalid_value(v, name);
    return static_cast<std::uint64_t>(n);
  }
  if (v.is_uint64()) {
    std::uint64_t n = v.get_uint64();
    if (n > max) ctx.invalid_value(v, name);
    return n;
  }
  ctx.invalid_type(v, name);
}

const json::array& expect_array(const json::value& v, Ctx& ctx, std::string_view expected) {
  if (!v.is_array()) ctx.invalid_type(v, expected);
  return v.get_array();
}

const json::object& expect_object(const json::value& v, Ctx& ctx, std::string_view expected) {
  if (!v.is_object()) ctx.invalid_type(v, expected);
  return v.get_object();
}

void check_pair(const json::array& a, Ctx& ctx) {
  if (a.size() < 2) ctx.fail("invalid length " + std::to_string(a.size()) + ", expected a tuple of size 2", Anchor::ValueEnd);
  Ctx::Step step(ctx, std::size_t{2});
  ctx.fail_split("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array",
                 "trailing characters", Anchor::AfterFirstByte);
}

}  // namespace detail

// ---- records ----

int RecordDef::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (static_cast<int>(i) != catch_all && fields[i].key == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::string_view a : fields[i].aliases) {
      if (a == key) return static_cast<int>(i);
    }
  }
  return -1;
}

RecordDef make_record_def(std::string_view name, std::vector<FieldDesc> fields) {
  RecordDef def;
  def.name = name;
  def.expecting = "struct " + def.name;
  std::size_t count = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].keep) {
      if (def.catch_all >= 0) throw std::logic_error("record " + def.name + " has two catch-all fields");
      def.catch_all = static_cast<int>(i);
    } else {
      ++count;
    }
  }
  def.array_expecting = def.expecting + " with " + elements(count);
  def.fields = std::move(fields);
  return def;
}

namespace {

void decode_array_form(const RecordDef& def, const json::array& a, Ctx& ctx, void* out) {
  std::size_t i = 0;
  for (const FieldDesc& f : def.fields) {
    if (i < a.size()) {
      Ctx::Step step(ctx, i);
      f.decode(a[i], ctx, out);
      ++i;
    } else if (!f.array_omissible) {
      ctx.fail("invalid length " + std::to_string(a.size()) + ", expected " + def.array_expecting, Anchor::ValueEnd);
    }
  }
  if (a.size() > def.fields.size()) {
    Ctx::Step step(ctx, def.fields.size());
    ctx.fail_split("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array",
                   "trailing characters", Anchor::AfterFirstByte);
  }
}

}  // namespace

void decode_record_fields(const RecordDef& def, const json::object& o, Ctx& ctx, void* out, std::string_view skip_key) {
  ctx.note_duplicates([&](std::string_view key) -> std::string_view {
    if (!skip_key.empty() && key == skip_key) return {};
    int i = def.find(key);
    return i < 0 ? std::string_view{} : def.fields[static_cast<std::size_t>(i)].key;
  });
  // Few records have more than 64 fields; a vector keeps the rest general.
  std::vector<char> seen(def.fields.size(), 0);
  for (const auto& kv : o) {
    std::string_view key = kv.key();
    if (!skip_key.empty() && key == skip_key) continue;
    int i = def.find(key);
    if (i < 0) {
      if (def.catch_all >= 0) def.fields[static_cast<std::size_t>(def.catch_all)].keep(out, key, kv.value());
      continue;
    }
    const FieldDesc& f = def.fields[static_cast<std::size_t>(i)];
    Ctx::Step step(ctx, key);
    if (seen[static_cast<std::size_t>(i)]) ctx.fail("duplicate field `" + std::string(f.key) + "`", Anchor::AfterKey);
    seen[static_cast<std::size_t>(i)] = 1;
    f.decode(kv.value(), ctx, out);
  }
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    if (!seen[i] && def.fields[i].presence == Presence::Required) {
      ctx.fail("missing field `" + std::string(def.fields[i].key) + "`", Anchor::ValueEnd);
    }
  }
}

void decode_record(const RecordDef& def, const json::value& v, Ctx& ctx, void* out) {
  if (v.is_object()) return decode_record_fields(def, v.get_object(), ctx, out);
  if (v.is_array() && def.catch_all < 0) return decode_array_form(def, v.get_array(), ctx, out);
  ctx.invalid_type(v, def.expecting);
}

json::object encode_record(const RecordDef& def, const void* in) {
  json::object o;
  o.reserve(def.fields.size());
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDesc& f = def.fields[i];
    if (f.skip && f.skip(in)) continue;
    if (static_cast<int>(i) == def.catch_all) {
      json::value extra = f.encode(in);
      for (const auto& kv : extra.get_object()) o.emplace(kv.key(), kv.value());
      continue;
    }
    o.emplace(f.key, f.encode(in));
  }
  return o;
}

// ---- enumerations ----

int EnumDef::find(std::string_view n) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == n) return static_cast<int>(i);
  }
  return -1;
}

std::string EnumDef::unknown_variant(std::string_view n) const {
  std::string out = "unknown variant `" + std::string(n) + "`, ";
  if (names.empty()) return out + "there are no variants";
  return out + "expected " + names_list(names);
}

ExternalTag read_external_tag(const EnumDef& def, const json::value& v, Ctx& ctx) {
  if (v.is_string()) {
    std::string_view n = v.get_string();
    int i = def.find(n);
    if (i < 0) ctx.fail(def.unknown_variant(n), Anchor::ValueEnd);
    return {static_cast<std::size_t>(i), nullptr, {}};
  }
  if (v.is_object()) {
    const json::object& o = v.get_object();
    // the text reader looks for the key and finds the closing brace
    if (o.empty() && ctx.from_text()) ctx.fail("expected value", Anchor::ValueEnd);
    if (o.size() != 1 && !ctx.from_text()) ctx.fail("invalid value: map, expected map with a single key", Anchor::ValueBegin);
    const auto& kv = *o.begin();
    int i = def.find(kv.key());
    if (i < 0) {
      Ctx::Step step(ctx, kv.key());
      ctx.fail(def.unknown_variant(kv.key()), Anchor::KeyEnd);
    }
    return {static_cast<std::size_t>(i), &kv.value(), kv.key()};
  }
  if (ctx.from_text()) ctx.fail("expected value", Anchor::AfterFirstByte);
  ctx.invalid_type(v, "string or map");
}

void end_external_tag(const json::value& v, const ExternalTag& tag, Ctx& ctx) {
  if (tag.data && v.get_object().size() > 1) {
    Ctx::Step step(ctx, tag.key);
    ctx.fail("expected value", Anchor::AfterValue);
  }
}

std::size_t decode_enum(const EnumDef& def, const json::value& v, Ctx& ctx) {
  ExternalTag tag = read_external_tag(def, v, ctx);
  if (tag.data && !tag.data->is_null()) {
    Ctx::Step step(ctx, tag.key);
    ctx.invalid_type(*tag.data, "unit");
  }
  end_external_tag(v, tag, ctx);
  return tag.index;
}

std::size_t read_internal_tag(const EnumDef& def, std::string_view tag_key, const json::value& v, Ctx& ctx) {
  if (!v.is_object()) ctx.invalid_type(v, "internally tagged enum " + def.name);
  const json::object& o = v.get_object();
  const json::value* tag = o.if_contains(tag_key);
  if (!tag) ctx.fail("missing field `" + std::string(tag_key) + "`", Anchor::ValueEnd);
  Ctx::Step step(ctx, tag_key);
  if (!tag->is_string()) ctx.invalid_type(*tag, "variant identifier");
  int i = def.find(tag->get_string());
  if (i < 0) ctx.fail(def.unknown_variant(tag->get_string()), Anchor::ValueEnd);
  return static_cast<std::size_t>(i);
}

void fail_untagged(std::string_view name, Ctx& ctx) {
  ctx.fail("data did not match any variant of untagged enum " + std::string(name), Anchor::ValueEnd);
}

// ---- command arguments ----

namespace detail {
void fail_arg(std::string_view command, std::string_view name, std::string_view inner) {
  throw DecodeError("invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: " +
                    std::string(inner));
}
}  // namespace detail

std::string bytes_payload_error(std::string_view command, std::string_view name) {
  return "command " + std::string(command) + " expected a value for key " + std::string(name) +
         " but the IPC call used a bytes payload";
}

}  // namespace vellmar::model
