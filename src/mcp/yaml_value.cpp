#include "mcp/yaml_value.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <libfyaml.h>

#include "core/error.h"
#include "core/text.h"

namespace vellmar::mcp {

namespace {

constexpr std::string_view CORE_TAG_PREFIX = "tag:yaml.org,2002:";
// Alias expansion can make a small text very large; no configuration comes near this many nodes.
constexpr std::size_t MAX_NODES = 1'000'000;

}  // namespace

// ---- value ----

YamlValue YamlValue::boolean(bool b) {
  YamlValue v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

YamlValue YamlValue::integer(std::int64_t i) {
  YamlValue v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}

YamlValue YamlValue::unsigned_integer(std::uint64_t u) {
  YamlValue v;
  v.kind_ = Kind::UInt;
  v.u_ = u;
  return v;
}

YamlValue YamlValue::floating(double f) {
  YamlValue v;
  v.kind_ = Kind::Float;
  v.f_ = f;
  return v;
}

YamlValue YamlValue::string(std::string s) {
  YamlValue v;
  v.kind_ = Kind::String;
  v.s_ = std::move(s);
  return v;
}

YamlValue YamlValue::sequence(std::vector<YamlValue> items) {
  YamlValue v;
  v.kind_ = Kind::Sequence;
  v.items_ = std::move(items);
  return v;
}

YamlValue YamlValue::mapping(std::vector<YamlPair> pairs) {
  YamlValue v;
  v.kind_ = Kind::Mapping;
  v.pairs_ = std::move(pairs);
  return v;
}

YamlValue YamlValue::tagged(std::string tag, YamlValue inner) {
  YamlValue v;
  v.kind_ = Kind::Tagged;
  v.s_ = std::move(tag);
  v.items_.push_back(std::move(inner));
  return v;
}

const YamlValue& YamlValue::untagged() const {
  const YamlValue* v = this;
  while (v->is_tagged()) v = &v->inner();
  return *v;
}

namespace {

bool key_is(const YamlValue& key, std::string_view name) {
  const YamlValue& k = key.untagged();
  return k.is_string() && k.text() == name;
}

}  // namespace

const YamlValue* YamlValue::get(std::string_view key) const {
  const YamlValue& self = untagged();
  if (!self.is_mapping()) return nullptr;
  for (const YamlPair& p : self.pairs_)
    if (key_is(p.key, key)) return &p.value;
  return nullptr;
}

void YamlValue::set(std::string_view key, YamlValue value) {
  for (YamlPair& p : pairs_) {
    if (key_is(p.key, key)) {
      p.value = std::move(value);
      return;
    }
  }
  pairs_.push_back(YamlPair{YamlValue::string(std::string(key)), std::move(value)});
}

bool YamlValue::erase(std::string_view key) {
  for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
    if (key_is(it->key, key)) {
      pairs_.erase(it);
      return true;
    }
  }
  return false;
}

bool operator==(const YamlValue& a, const YamlValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case YamlValue::Kind::Null: return true;
    case YamlValue::Kind::Bool: return a.as_bool() == b.as_bool();
    case YamlValue::Kind::Int: return a.as_int() == b.as_int();
    case YamlValue::Kind::UInt: return a.as_uint() == b.as_uint();
    case YamlValue::Kind::Float:
      return a.as_float() == b.as_float() || (std::isnan(a.as_float()) && std::isnan(b.as_float()));
    case YamlValue::Kind::String: return a.text() == b.text();
    case YamlValue::Kind::Sequence: return a.items() == b.items();
    case YamlValue::Kind::Tagged: return a.text() == b.text() && a.inner() == b.inner();
    case YamlValue::Kind::Mapping: {
      if (a.pairs().size() != b.pairs().size()) return false;
      for (std::size_t i = 0; i < a.pairs().size(); ++i)
        if (!(a.pairs()[i].key == b.pairs()[i].key) || !(a.pairs()[i].value == b.pairs()[i].value)) return false;
      return true;
    }
  }
  return false;
}

YamlReadError::YamlReadError(std::string message, int line, int column)
    : message_(std::move(message)), line_(line), column_(column) {
  display_ = line_ > 0 ? fmt::format("{} at line {} column {}", message_, line_, column_) : message_;
}

// ---- reading ----

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Core schema integer: [-+]?[0-9]+, 0o[0-7]+ or 0x[0-9a-fA-F]+. A decimal beyond 64 bits reads as a float.
std::optional<YamlValue> core_integer(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view digits = s.substr(2);
    int base = s[1] == 'o' ? 8 : 16;
    if (!all_of(digits, base == 8 ? is_octal : is_hex)) return std::nullopt;
    std::uint64_t u = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return YamlValue::integer(static_cast<std::int64_t>(u));
    return YamlValue::unsigned_integer(u);
  }
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (!all_of(body, is_digit)) return std::nullopt;
  if (negative) {
    std::int64_t i = 0;
    std::string signed_text = "-" + std::string(body);
    auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), i);
    if (ec == std::errc() && ptr == signed_text.data() + signed_text.size()) return YamlValue::integer(i);
  } else {
    std::uint64_t u = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), u);
    if (ec == std::errc() && ptr == body.data() + body.size()) {
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return YamlValue::integer(static_cast<std::int64_t>(u));
      return YamlValue::unsigned_integer(u);
    }
  }
  return YamlValue::floating(std::strtod(std::string(s).c_str(), nullptr));
}

// Core schema float: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf and .nan spellings.
std::optional<YamlValue> core_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return YamlValue::floating(negative ? -HUGE_VAL : HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return YamlValue::floating(std::nan(""));
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  } else if (int_digits == 0) {
    return std::nullopt;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  return YamlValue::floating(std::strtod(std::string(s).c_str(), nullptr));
}

std::optional<YamlValue> core_null(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return YamlValue();
  return std::nullopt;
}

std::optional<YamlValue> core_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return YamlValue::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return YamlValue::boolean(false);
  return std::nullopt;
}

YamlValue resolve_plain(std::string_view s) {
  if (auto v = core_null(s)) return *v;
  if (auto v = core_bool(s)) return *v;
  if (auto v = core_integer(s)) return *v;
  if (auto v = core_float(s)) return *v;
  return YamlValue::string(std::string(s));
}

std::string short_tag(std::string_view tag) {
  if (text::starts_with(tag, CORE_TAG_PREFIX)) return "!!" + std::string(tag.substr(CORE_TAG_PREFIX.size()));
  if (!tag.empty() && tag[0] == '!') return std::string(tag);
  return "!<" + std::string(tag) + ">";
}

struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};
struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};

class Reader {
 public:

  YamlValue node(fy_node* n) {
    if (++count_ > MAX_NODES) throw YamlReadError("document expands to too many nodes", 0, 0);
    std::size_t tag_len = 0;
    const char* tag_ptr = fy_node_get_tag(n, &tag_len);
    std::string_view tag = tag_ptr ? std::string_view(tag_ptr, tag_len) : std::string_view();

    YamlValue v;
    if (fy_node_is_mapping(n)) {
      std::vector<YamlPair> pairs;
      void* it = nullptr;
      while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) {
        fy_node* key = fy_node_pair_key(p);
        fy_node* value = fy_node_pair_value(p);
        YamlValue k = key ? node(key) : YamlValue();
        YamlValue val = value ? node(value) : YamlValue();
        pairs.push_back(YamlPair{std::move(k), std::move(val)});
      }
      v = YamlValue::mapping(std::move(pairs));
    } else if (fy_node_is_sequence(n)) {
      std::vector<YamlValue> items;
      void* it = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) items.push_back(node(item));
      v = YamlValue::sequence(std::move(items));
    } else {
      std::size_t len = 0;
      const char* data = fy_node_get_scalar(n, &len);
      std::string_view s = data ? std::string_view(data, len) : std::string_view();
      if (!tag.empty()) return tagged_scalar(tag, s);
      if (fy_node_get_style(n) == FYNS_PLAIN) return resolve_plain(s);
      return YamlValue::string(std::string(s));
    }
    if (tag.empty() || tag == "!" || tag == "tag:yaml.org,2002:map" || tag == "tag:yaml.org,2002:seq") return v;
    return YamlValue::tagged(short_tag(tag), std::move(v));
  }

 private:
  YamlValue tagged_scalar(std::string_view tag, std::string_view s) {
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return YamlValue::string(std::string(s));
    std::optional<YamlValue> v;
    if (tag == "tag:yaml.org,2002:null") v = core_null(s);
    else if (tag == "tag:yaml.org,2002:bool") v = core_bool(s);
    else if (tag == "tag:yaml.org,2002:int") v = core_integer(s);
    else if (tag == "tag:yaml.org,2002:float") {
      v = core_float(s);
      if (!v) {
        if (auto i = core_integer(s)) {
          if (i->kind() == YamlValue::Kind::Int) v = YamlValue::floating(static_cast<double>(i->as_int()));
          else if (i->kind() == YamlValue::Kind::UInt) v = YamlValue::floating(static_cast<double>(i->as_uint()));
          else v = i;
        }
      }
    } else {
      return YamlValue::tagged(short_tag(tag), YamlValue::string(std::string(s)));
    }
    if (!v || (tag == "tag:yaml.org,2002:int" && v->kind() == YamlValue::Kind::Float))
      throw YamlReadError(fmt::format("invalid value for tag {}: {}", short_tag(tag), s), 0, 0);
    return *v;
  }

  std::size_t count_ = 0;
};

[[noreturn]] void throw_collected(fy_diag* diag, std::string_view fallback) {
  void* it = nullptr;
  if (fy_diag_error* e = fy_diag_errors_iterate(diag, &it))
    throw YamlReadError(e->msg ? e->msg : std::string(fallback), e->line, e->column);
  throw YamlReadError(std::string(fallback), 0, 0);
}

void discard_output(fy_diag*, void*, const char*, size_t) {}

}  // namespace

YamlValue yaml_parse(std::string_view text) {
  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = discard_output;
  dcfg.level = FYET_ERROR;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&dcfg));
  if (!diag) throw YamlReadError("cannot create the YAML reader", 0, 0);
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_COLLECT_DIAG | FYPCF_RESOLVE_DOCUMENT |
                                              FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) throw YamlReadError("cannot create the YAML reader", 0, 0);
  if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
    throw_collected(diag.get(), "cannot read the YAML text");

  fy_document* doc = fy_parse_load_document(parser.get());
  if (!doc) {
    if (fy_parser_get_stream_error(parser.get())) throw_collected(diag.get(), "invalid YAML");
    return YamlValue();  // an empty stream
  }
  struct DocumentGuard {
    fy_parser* parser;
    fy_document* doc;
    ~DocumentGuard() { fy_parse_document_destroy(parser, doc); }
  } doc_guard{parser.get(), doc};
  YamlValue value;
  if (fy_node* root = fy_document_root(doc)) value = Reader().node(root);

  fy_document* next = fy_parse_load_document(parser.get());
  if (next) {
    fy_parse_document_destroy(parser.get(), next);
    throw YamlReadError("expected a single document in the stream", 0, 0);
  }
  if (fy_parser_get_stream_error(parser.get())) throw_collected(diag.get(), "invalid YAML");
  return value;
}

// ---- writing ----

namespace {

bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '.' || c == '/' ||
         c == '+' || c == '=' || c == '@' || c == ':' || c == '-';
}

// Plain only when no YAML 1.1 or 1.2 reader can take the text for a number, a boolean, null, an indicator
// or a comment: a letter, "_" or "/" first, a small set of characters after it, no ":" at the end, and
// none of the 1.1 boolean and null words.
bool can_be_plain(std::string_view s) {
  if (s.empty()) return false;
  char first = s[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '/'))
    return false;
  for (char c : s)
    if (!plain_char(c)) return false;
  if (s.back() == ':') return false;
  static constexpr std::string_view RESERVED[] = {"null", "true", "false", "yes", "no", "on", "off", "y", "n"};
  for (std::string_view word : RESERVED)
    if (text::iequals_ascii(s, word)) return false;
  return true;
}

void write_double_quoted(std::string& out, std::string_view s) {
  if (!text::is_valid_utf8(s)) throw YamlWriteError("string is not valid UTF-8");
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = text::utf8_sequence_length(s, i);
    if (len == 0) len = 1;
    if (len == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02X}", c);
          else out += static_cast<char>(c);
      }
    } else {
      // C1 controls, line and paragraph separators and the byte-order mark would not survive as raw text.
      char32_t cp = 0;
      if (len == 2) cp = ((c & 0x1f) << 6) | (s[i + 1] & 0x3f);
      else if (len == 3) cp = ((c & 0x0f) << 12) | ((s[i + 1] & 0x3f) << 6) | (s[i + 2] & 0x3f);
      if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff)
        out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
      else
        out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string format_float(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string s = json::format_double(d);
  std::size_t e = s.find_first_of("eE");
  std::string mantissa = e == std::string::npos ? s : s.substr(0, e);
  std::string exponent = e == std::string::npos ? "" : s.substr(e + 1);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (exponent.empty()) return mantissa;
  if (exponent[0] != '-' && exponent[0] != '+') exponent = "+" + exponent;
  return mantissa + "e" + exponent;
}

bool is_block(const YamlValue& v) {
  const YamlValue& u = v.untagged();
  return (u.is_mapping() && !u.pairs().empty()) || (u.is_sequence() && !u.items().empty());
}

// A value that fits on one line: a scalar, an empty container, with its tags.
void write_inline(std::string& out, const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::Null: out += "null"; break;
    case YamlValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case YamlValue::Kind::Int: out += std::to_string(v.as_int()); break;
    case YamlValue::Kind::UInt: out += std::to_string(v.as_uint()); break;
    case YamlValue::Kind::Float: out += format_float(v.as_float()); break;
    case YamlValue::Kind::String:
      if (can_be_plain(v.text())) out += v.text();
      else write_double_quoted(out, v.text());
      break;
    case YamlValue::Kind::Sequence: out += "[]"; break;
    case YamlValue::Kind::Mapping: out += "{}"; break;
    case YamlValue::Kind::Tagged:
      out += v.text();
      out += ' ';
      write_inline(out, v.inner());
      break;
  }
}

// The tags in front of a block container, each followed by a blank.
void write_tags(std::string& out, const YamlValue& v) {
  for (const YamlValue* t = &v; t->is_tagged(); t = &t->inner()) {
    out += t->text();
    out += ' ';
  }
}

void write_block(std::string& out, const YamlValue& v, std::size_t indent, int depth);

void write_key(std::string& out, const YamlValue& key) {
  if (is_block(key)) throw YamlWriteError("a sequence or mapping cannot be written as a mapping key");
  std::string text;
  write_inline(text, key);
  if (text.find('\n') != std::string::npos) throw YamlWriteError("mapping key spans several lines");
  out += text;
}

// Writes `v` after a "key:" or "- " that is already on the line.
void write_value_after(std::string& out, const YamlValue& v, std::size_t indent, int depth, bool after_dash) {
  if (!is_block(v)) {
    out += ' ';
    write_inline(out, v);
    out += '\n';
    return;
  }
  if (v.is_tagged()) {
    out += ' ';
    write_tags(out, v);
    out.pop_back();
  }
  const YamlValue& u = v.untagged();
  if (after_dash && !v.is_tagged()) {
    // "- " followed by the first line of the nested block, the rest indented under it.
    std::string nested;
    write_block(nested, u, indent + 2, depth + 1);
    out += ' ';
    out.append(nested, indent + 2, std::string::npos);
    return;
  }
  out += '\n';
  write_block(out, u, indent + 2, depth + 1);
}

void write_block(std::string& out, const YamlValue& v, std::size_t indent, int depth) {
  if (depth > 128) throw YamlWriteError("value nested too deeply");
  const std::string pad(indent, ' ');
  if (v.is_mapping()) {
    for (const YamlPair& p : v.pairs()) {
      out += pad;
      write_key(out, p.key);
      out += ':';
      write_value_after(out, p.value, indent, depth, false);
    }
  } else {
    for (const YamlValue& item : v.items()) {
      out += pad;
      out += '-';
      write_value_after(out, item, indent, depth, true);
    }
  }
}

}  // namespace

std::string yaml_emit(const YamlValue& value) {
  std::string out;
  if (!is_block(value)) {
    write_inline(out, value);
    out += '\n';
    return out;
  }
  if (value.is_tagged()) {
    write_tags(out, value);
    out.back() = '\n';
  }
  write_block(out, value.untagged(), 0, 0);
  return out;
}

// ---- conversion ----

namespace {

void check_json_numbers(const json::value& v) {
  if (v.is_double() && !std::isfinite(v.get_double())) throw YamlWriteError("number is not finite");
  if (v.is_array())
    for (const json::value& item : v.get_array()) check_json_numbers(item);
  if (v.is_object())
    for (const auto& member : v.get_object()) check_json_numbers(member.value());
}

std::string key_text(const YamlValue& key) {
  const YamlValue& k = key.untagged();
  switch (k.kind()) {
    case YamlValue::Kind::String: return k.text();
    case YamlValue::Kind::Bool: return k.as_bool() ? "true" : "false";
    case YamlValue::Kind::Int: return std::to_string(k.as_int());
    case YamlValue::Kind::UInt: return std::to_string(k.as_uint());
    case YamlValue::Kind::Float: return format_float(k.as_float());
    default: break;
  }
  if (key.is_tagged()) throw std::runtime_error("tagged mapping key " + key.text() + " cannot be a JSON key");
  if (k.is_null()) throw std::runtime_error("null mapping key cannot be a JSON key");
  throw std::runtime_error("sequence or mapping key cannot be a JSON key");
}

json::value to_json(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::Null: return nullptr;
    case YamlValue::Kind::Bool: return v.as_bool();
    case YamlValue::Kind::Int: return v.as_int();
    case YamlValue::Kind::UInt: return v.as_uint();
    case YamlValue::Kind::Float:
      if (!std::isfinite(v.as_float()))
        throw std::runtime_error(format_float(v.as_float()) + " is not a JSON number");
      return v.as_float();
    case YamlValue::Kind::String: return json::value(v.text());
    case YamlValue::Kind::Sequence: {
      json::array arr;
      for (const YamlValue& item : v.items()) arr.push_back(to_json(item));
      return arr;
    }
    case YamlValue::Kind::Mapping: {
      json::object obj;
      for (const YamlPair& p : v.pairs()) {
        std::string key = key_text(p.key);
        if (obj.contains(key)) throw std::runtime_error("duplicate mapping key \"" + key + "\"");
        obj[key] = to_json(p.value);
      }
      return obj;
    }
    case YamlValue::Kind::Tagged:
      throw std::runtime_error("tagged value " + v.text() + " cannot be represented in JSON");
  }
  return nullptr;
}

}  // namespace

YamlValue json_to_yaml_value(const json::value& value) {
  std::string text;
  try {
    check_json_numbers(value);
    text = json::to_compact(value);
  } catch (const std::exception& e) {
    throw AppError::config(fmt::format("Failed to serialize JSON value: {}", e.what()));
  }
  try {
    return yaml_parse(text);
  } catch (const YamlReadError& e) {
    throw AppError::config(fmt::format("Failed to convert JSON to YAML: {}", e.what()));
  }
}

json::value yaml_to_json_value(const YamlValue& value) {
  std::string text;
  try {
    text = yaml_emit(value);
  } catch (const YamlWriteError& e) {
    throw AppError::config(fmt::format("Failed to serialize YAML value: {}", e.what()));
  }
  try {
    return to_json(yaml_parse(text));
  } catch (const std::exception& e) {
    throw AppError::config(fmt::format("Failed to convert YAML to JSON: {}", e.what()));
  }
}

}  // namespace vellmar::mcp
