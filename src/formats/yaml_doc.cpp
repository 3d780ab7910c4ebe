#include "formats/yaml_doc.h"

#include <libfyaml.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/text.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELLMAR_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLMAR_LEAK_CHECKED 1
#endif
#endif
#ifndef VELLMAR_LEAK_CHECKED
#define VELLMAR_LEAK_CHECKED 0
#endif
#if VELLMAR_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace vellmar::formats::yaml {

namespace {

constexpr int max_nesting = 128;
// Aliases copy their anchor's value; a document that repeats anchors inside anchors could otherwise
// grow without bound.
constexpr std::size_t max_nodes = 200000;
constexpr std::string_view core_tag_prefix = "tag:yaml.org,2002:";

}  // namespace

// ---------------------------------------------------------------- Value

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::null() { return Value(); }
Value Value::sequence() { return sequence(std::vector<Value>{}); }
Value Value::mapping() { return mapping(std::vector<Pair>{}); }

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}
Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}
Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::UInt;
  v.u_ = u;
  return v;
}
Value Value::floating(double f) {
  Value v;
  v.kind_ = Kind::Float;
  v.f_ = f;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.s_ = std::move(s);
  return v;
}
Value Value::sequence(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Sequence;
  v.items_ = std::move(items);
  return v;
}
Value Value::mapping(std::vector<Pair> pairs) {
  Value v;
  v.kind_ = Kind::Mapping;
  v.pairs_ = std::move(pairs);
  return v;
}
Value Value::tagged(std::string tag, Value inner) {
  Value v;
  v.kind_ = Kind::Tagged;
  v.s_ = std::move(tag);
  v.items_.push_back(std::move(inner));
  return v;
}

const Value& Value::untagged() const {
  const Value* v = this;
  while (v->kind_ == Kind::Tagged) v = &v->items_.front();
  return *v;
}

namespace {

bool key_is(const Value& key, std::string_view name) {
  const Value& k = key.untagged();
  return k.is_string() && k.text() == name;
}

}  // namespace

const Value* Value::get(std::string_view key) const {
  if (kind_ != Kind::Mapping) return nullptr;
  for (const Pair& p : pairs_) {
    if (key_is(p.key, key)) return &p.value;
  }
  return nullptr;
}

Value* Value::get(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->get(key));
}

void Value::set(std::string_view key, Value value) {
  if (Value* existing = get(key)) {
    *existing = std::move(value);
    return;
  }
  pairs_.push_back(Pair{Value::string(std::string(key)), std::move(value)});
}

bool Value::erase(std::string_view key) {
  if (kind_ != Kind::Mapping) return false;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (!key_is(pairs_[i].key, key)) continue;
    if (i + 1 != pairs_.size()) pairs_[i] = std::move(pairs_.back());
    pairs_.pop_back();
    return true;
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Value::Kind::Int:
      return a.as_int() == b.as_int();
    case Value::Kind::UInt:
      return a.as_uint() == b.as_uint();
    case Value::Kind::Float:
      return a.as_float() == b.as_float() || (std::isnan(a.as_float()) && std::isnan(b.as_float()));
    case Value::Kind::String:
      return a.text() == b.text();
    case Value::Kind::Sequence:
      return a.items() == b.items();
    case Value::Kind::Tagged:
      return a.text() == b.text() && a.inner() == b.inner();
    case Value::Kind::Mapping: {
      if (a.pairs().size() != b.pairs().size()) return false;
      for (const Pair& pa : a.pairs()) {
        bool found = false;
        for (const Pair& pb : b.pairs()) {
          if (pa.key == pb.key) {
            if (!(pa.value == pb.value)) return false;
            found = true;
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- reading

std::string ReadError::display() const {
  if (line <= 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

bool all_digits(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Value unsigned_value(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value::integer(static_cast<std::int64_t>(u));
  return Value::unsigned_integer(u);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// The YAML 1.2 core schema applied to a plain scalar.
Value resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value::null();
  if (s == "true" || s == "True" || s == "TRUE") return Value::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::boolean(false);
  {
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (all_digits(digits, is_dec)) {
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        if (!negative) return unsigned_value(u);
        if (u <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          return Value::integer(u == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                               : -static_cast<std::int64_t>(u));
        }
      }
      // Out of the 64-bit range: kept as a float, as the number it is.
      double d = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), d);
      return Value::floating(negative ? -d : d);
    }
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view digits = s.substr(2);
    int base = s[1] == 'o' ? 8 : 16;
    if (all_digits(digits, base == 8 ? is_oct : is_hex)) {
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
      if (ec == std::errc() && p == digits.data() + digits.size()) return unsigned_value(u);
    }
  }
  {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
      return Value::floating(negative ? -INFINITY : INFINITY);
    }
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value::floating(NAN);
  if (is_core_float(s)) {
    std::string_view body = s;
    bool negative = false;
    if (body[0] == '-' || body[0] == '+') {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    double d = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
    if (p == body.data() + body.size() && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
      return Value::floating(negative ? -d : d);
    }
  }
  return Value::string(std::string(s));
}

std::string short_tag(std::string_view tag) {
  if (text::starts_with(tag, core_tag_prefix)) return "!!" + std::string(tag.substr(core_tag_prefix.size()));
  return std::string(tag);
}

// The text of a scalar (or an alias's name). libfyaml 0.7 formats the text of some single-quoted scalars
// with many '' escapes into a buffer that it never frees, even after the document is destroyed: about
// 512 bytes per such scalar, inside the library, with nothing of ours left to release. Under the leak
// checker (tests and fuzz runs) that one allocation is excluded, so every other leak still shows.
std::string_view scalar_text(struct fy_node* node) {
#if VELLMAR_LEAK_CHECKED
  __lsan_disable();
#endif
  std::size_t len = 0;
  const char* s = fy_node_get_scalar(node, &len);
#if VELLMAR_LEAK_CHECKED
  __lsan_enable();
#endif
  return s != nullptr ? std::string_view(s, len) : std::string_view();
}

struct Converter {
  std::size_t nodes = 0;
  std::optional<ReadError> error;

  void fail(std::string message, struct fy_node* at) {
    if (error) return;
    ReadError e;
    e.message = std::move(message);
    if (at != nullptr) {
      struct fy_token* tok = fy_node_get_scalar_token(at);
      if (tok != nullptr) {
        const struct fy_mark* mark = fy_token_start_mark(tok);
        if (mark != nullptr) {
          e.line = mark->line + 1;
          e.column = mark->column + 1;
        }
      }
    }
    error = std::move(e);
  }

  Value convert(struct fy_node* node, int depth) {
    if (error) return {};
    if (node == nullptr) return Value::null();
    if (depth > max_nesting) {
      fail("nesting exceeds " + std::to_string(max_nesting) + " levels", node);
      return {};
    }
    if (++nodes > max_nodes) {
      fail("document too large after resolving aliases", node);
      return {};
    }
    if (fy_node_is_alias(node)) {
      struct fy_node* target = fy_node_resolve_alias(node);
      if (target == nullptr) {
        fail("unknown anchor for alias '" + std::string(scalar_text(node)) + "'", node);
        return {};
      }
      return convert(target, depth + 1);
    }
    std::size_t tag_len = 0;
    const char* tag_ptr = fy_node_get_tag(node, &tag_len);
    std::optional<std::string> tag;
    if (tag_ptr != nullptr) tag = short_tag(std::string_view(tag_ptr, tag_len));

    Value v;
    switch (fy_node_get_type(node)) {
      case FYNT_SCALAR: {
        std::string_view text = scalar_text(node);
        bool plain = fy_node_get_style(node) == FYNS_PLAIN;
        if (tag && (*tag == "!!str" || *tag == "!")) plain = false;
        v = plain ? resolve_plain(text) : Value::string(std::string(text));
        break;
      }
      case FYNT_SEQUENCE: {
        std::vector<Value> items;
        void* it = nullptr;
        while (struct fy_node* child = fy_node_sequence_iterate(node, &it)) {
          items.push_back(convert(child, depth + 1));
          if (error) return {};
        }
        v = Value::sequence(std::move(items));
        break;
      }
      case FYNT_MAPPING: {
        std::vector<Pair> pairs;
        void* it = nullptr;
        while (struct fy_node_pair* pair = fy_node_mapping_iterate(node, &it)) {
          Value key = convert(fy_node_pair_key(pair), depth + 1);
          Value value = convert(fy_node_pair_value(pair), depth + 1);
          if (error) return {};
          pairs.push_back(Pair{std::move(key), std::move(value)});
        }
        v = Value::mapping(std::move(pairs));
        break;
      }
    }
    if (tag) return Value::tagged(std::move(*tag), std::move(v));
    return v;
  }
};

struct DiagDeleter {
  void operator()(struct fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
  void operator()(struct fy_parser* p) const { fy_parser_destroy(p); }
};

std::optional<ReadError> first_diag_error(struct fy_diag* diag) {
  void* it = nullptr;
  while (struct fy_diag_error* e = fy_diag_errors_iterate(diag, &it)) {
    if (e->type < FYET_ERROR) continue;
    ReadError out;
    out.message = e->msg != nullptr ? e->msg : "invalid YAML";
    out.line = e->line;
    out.column = e->column;
    return out;
  }
  return std::nullopt;
}

}  // namespace

ReadResult read_document(std::string_view text) {
  ReadResult result;
  // YAML text is Unicode; the reader's scanner can also loop forever on some invalid bytes.
  if (!vellmar::text::is_valid_utf8(text)) {
    result.error = ReadError{"invalid UTF-8"};
    return result;
  }
  struct fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = nullptr;
  dcfg.colorize = false;
  std::unique_ptr<struct fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
  if (!diag) {
    result.error = ReadError{"cannot create the YAML reader"};
    return result;
  }
  fy_diag_set_collect_errors(diag.get(), true);
  struct fy_parse_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.flags = static_cast<enum fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_COLLECT_DIAG);
  cfg.diag = diag.get();
  std::unique_ptr<struct fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    result.error = ReadError{"cannot create the YAML reader"};
    return result;
  }
  auto stream_error = [&]() -> std::optional<ReadError> {
    if (!fy_parser_get_stream_error(parser.get())) return std::nullopt;
    if (auto e = first_diag_error(diag.get())) return e;
    return ReadError{"invalid YAML"};
  };

  struct fy_document* doc = fy_parse_load_document(parser.get());
  if (doc == nullptr) {
    result.error = stream_error();
    return result;
  }
  Converter conv;
  result.value = conv.convert(fy_document_root(doc), 0);
  fy_parse_document_destroy(parser.get(), doc);
  if (conv.error) {
    result.value.reset();
    result.error = std::move(conv.error);
    return result;
  }
  struct fy_document* second = fy_parse_load_document(parser.get());
  if (second != nullptr) {
    fy_parse_document_destroy(parser.get(), second);
    result.value.reset();
    result.error = ReadError{"more than one document in the stream"};
    return result;
  }
  if (auto e = stream_error()) {
    result.value.reset();
    result.error = std::move(e);
  }
  return result;
}

// ---------------------------------------------------------------- writing

namespace {

// Characters a string may hold and still be written plain. Everything else is double-quoted, including
// any character that a line scanner could take for a tag, an anchor, an alias, a merge key or a comment.
bool plain_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/' || c == '=' || c == '+' || c == '~' || c == '(' || c == ')' || c == ' ';
}

bool can_be_plain(std::string_view s) {
  if (s.empty()) return false;
  unsigned char first = static_cast<unsigned char>(s.front());
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '/')) {
    return false;
  }
  if (s.back() == ' ') return false;
  for (char c : s)
    if (!plain_char(static_cast<unsigned char>(c))) return false;
  // Words that some readers take for null or booleans.
  std::string lower = text::to_lower_ascii(s);
  static const char* const reserved[] = {"null", "true", "false", "yes", "no", "on", "off", "y", "n"};
  for (const char* r : reserved)
    if (lower == r) return false;
  return true;
}

void write_double_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789ABCDEF";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
          out += "\\N";
          ++i;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          // C1 control characters are not printable YAML.
          static const char* hex = "0123456789ABCDEF";
          unsigned char cp = static_cast<unsigned char>(s[i + 1]);
          out += "\\x";
          out += hex[cp >> 4];
          out += hex[cp & 15];
          ++i;
        } else if (c == 0xEF && i + 2 < s.size() &&
                   ((static_cast<unsigned char>(s[i + 1]) == 0xBB && static_cast<unsigned char>(s[i + 2]) == 0xBF) ||
                    (static_cast<unsigned char>(s[i + 1]) == 0xBF && static_cast<unsigned char>(s[i + 2]) >= 0xBE))) {
          // A byte-order mark inside a document and the non-characters U+FFFE and U+FFFF.
          out += static_cast<unsigned char>(s[i + 1]) == 0xBB ? "\\uFEFF"
                 : static_cast<unsigned char>(s[i + 2]) == 0xBE ? "\\uFFFE" : "\\uFFFF";
          i += 2;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\L" : "\\P";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string tag_text(const std::string& tag) {
  if (text::starts_with(tag, "!")) return tag;
  return "!<" + tag + ">";
}

bool is_block(const Value& v) {
  const Value& u = v.untagged();
  return (u.is_sequence() && !u.items().empty()) || (u.is_mapping() && !u.pairs().empty());
}

std::string scalar_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v.as_int());
    case Value::Kind::UInt: return std::to_string(v.as_uint());
    case Value::Kind::Float: {
      double d = v.as_float();
      if (std::isnan(d)) return ".nan";
      if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
      return json::format_double(d);
    }
    case Value::Kind::String: {
      if (can_be_plain(v.text())) return v.text();
      std::string out;
      write_double_quoted(out, v.text());
      return out;
    }
    case Value::Kind::Sequence: return "[]";
    case Value::Kind::Mapping: return "{}";
    case Value::Kind::Tagged: {
      if (v.inner().is_tagged()) throw WriteError("cannot write a YAML value with two tags");
      return tag_text(v.text()) + " " + scalar_text(v.inner());
    }
  }
  return "null";
}

std::string key_text(const Value& key) {
  const Value& u = key.untagged();
  if (u.is_sequence() || u.is_mapping()) throw WriteError("cannot write a YAML mapping key that is a sequence or a mapping");
  return scalar_text(key);
}

void emit_block(std::string& out, const Value& v, int indent);

// One value after "key:" or "-": a scalar on the same line, a collection on the lines below.
void emit_after_indicator(std::string& out, const Value& v, int indent) {
  if (!is_block(v)) {
    out += ' ';
    out += scalar_text(v);
    out += '\n';
    return;
  }
  if (v.is_tagged()) {
    if (v.inner().is_tagged()) throw WriteError("cannot write a YAML value with two tags");
    out += ' ';
    out += tag_text(v.text());
    out += '\n';
    emit_block(out, v.inner(), indent + 2);
    return;
  }
  out += '\n';
  emit_block(out, v, indent + 2);
}

void emit_block(std::string& out, const Value& v, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (v.is_mapping()) {
    for (const Pair& p : v.pairs()) {
      out += pad;
      out += key_text(p.key);
      out += ':';
      emit_after_indicator(out, p.value, indent);
    }
    return;
  }
  for (const Value& item : v.items()) {
    if (is_block(item) && !item.is_tagged()) {
      // A nested collection starts on the dash's own line: "- key: value" or "- - item".
      std::string child;
      emit_block(child, item, indent + 2);
      out += pad;
      out += "- ";
      out.append(child, static_cast<std::size_t>(indent) + 2, std::string::npos);
      continue;
    }
    out += pad;
    out += '-';
    emit_after_indicator(out, item, indent);
  }
}

void diag(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += "i:" + std::to_string(v.as_int()); return;
    case Value::Kind::UInt: out += "u:" + std::to_string(v.as_uint()); return;
    case Value::Kind::Float: out += "f:" + scalar_text(v); return;
    case Value::Kind::String: json::write_string(out, v.text()); return;
    case Value::Kind::Tagged:
      out += "!";
      json::write_string(out, v.text());
      out += '(';
      diag(out, v.inner());
      out += ')';
      return;
    case Value::Kind::Sequence: {
      out += '[';
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        if (i) out += ", ";
        diag(out, v.items()[i]);
      }
      out += ']';
      return;
    }
    case Value::Kind::Mapping: {
      out += '{';
      for (std::size_t i = 0; i < v.pairs().size(); ++i) {
        if (i) out += ", ";
        diag(out, v.pairs()[i].key);
        out += ": ";
        diag(out, v.pairs()[i].value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string emit_sequence(const std::vector<Value>& items) {
  std::string out;
  emit_block(out, Value::sequence(items), 0);
  return out;
}

std::string emit_document(const Value& v) {
  std::string out;
  if (!is_block(v)) {
    out += scalar_text(v);
    out += '\n';
  } else if (v.is_tagged()) {
    if (v.inner().is_tagged()) throw WriteError("cannot write a YAML value with two tags");
    out += tag_text(v.text());
    out += '\n';
    emit_block(out, v.inner(), 0);
  } else {
    emit_block(out, v, 0);
  }
  return out;
}

std::string diagnostic_text(const Value& v) {
  std::string out;
  diag(out, v);
  return out;
}

// ---------------------------------------------------------------- JSON

Value from_json(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return Value::null();
    case boost::json::kind::bool_: return Value::boolean(v.get_bool());
    case boost::json::kind::int64: return Value::integer(v.get_int64());
    case boost::json::kind::uint64: return unsigned_value(v.get_uint64());
    case boost::json::kind::double_: return Value::floating(v.get_double());
    case boost::json::kind::string: return Value::string(std::string(v.get_string()));
    case boost::json::kind::array: {
      std::vector<Value> items;
      for (const json::value& item : v.get_array()) items.push_back(from_json(item));
      return Value::sequence(std::move(items));
    }
    case boost::json::kind::object: {
      std::vector<Pair> pairs;
      for (const auto& member : v.get_object()) {
        pairs.push_back(Pair{Value::string(std::string(member.key())), from_json(member.value())});
      }
      return Value::mapping(std::move(pairs));
    }
  }
  return Value::null();
}

std::optional<json::value> to_json(const Value& tagged_value) {
  const Value& v = tagged_value.untagged();
  switch (v.kind()) {
    case Value::Kind::Null: return json::value(nullptr);
    case Value::Kind::Bool: return json::value(v.as_bool());
    case Value::Kind::Int: return json::value(v.as_int());
    case Value::Kind::UInt: return json::value(v.as_uint());
    case Value::Kind::Float: return json::value(v.as_float());
    case Value::Kind::String: return json::value(v.text());
    case Value::Kind::Sequence: {
      json::array out;
      for (const Value& item : v.items()) {
        auto j = to_json(item);
        if (!j) return std::nullopt;
        out.push_back(std::move(*j));
      }
      return json::value(std::move(out));
    }
    case Value::Kind::Mapping: {
      json::object out;
      for (const Pair& p : v.pairs()) {
        std::string key;
        switch (p.key.kind()) {
          case Value::Kind::String: key = p.key.text(); break;
          case Value::Kind::Bool:
          case Value::Kind::Int:
          case Value::Kind::UInt:
          case Value::Kind::Float: key = scalar_text(p.key); break;
          default: return std::nullopt;
        }
        auto j = to_json(p.value);
        if (!j) return std::nullopt;
        out[key] = std::move(*j);
      }
      return json::value(std::move(out));
    }
    case Value::Kind::Tagged: break;
  }
  return std::nullopt;
}

}  // namespace vellmar::formats::yaml
