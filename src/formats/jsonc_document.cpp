#include "formats/jsonc_document.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/error.h"
#include "core/text.h"
#include "formats/json_patch.h"
#include "formats/live_patch_error.h"

namespace vellmar::formats {

namespace {

// ---------------------------------------------------------------------------------------------------
// Reader

bool is_line_terminator(char32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029; }

bool is_json5_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x2028: case 0x2029: case 0xFEFF:
      return true;
    default: break;
  }
  if (cp < 0x80) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ZS;
}

bool is_id_start(char32_t cp) {
  if (cp == '$' || cp == '_') return true;
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
      return true;
    default: return false;
  }
}

bool is_id_continue(char32_t cp) {
  if (is_id_start(cp)) return true;
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp == 0x200C || cp == 0x200D) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_PC:
      return true;
    default: return false;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Json5Parsed document() {
    for (std::size_t i = 0; i < s_.size();) {
      std::size_t n = text::utf8_sequence_length(s_, i);
      if (n == 0) fail_at(i, "invalid UTF-8");
      i += n;
    }
    Json5Parsed out;
    out.tree.before = trivia();
    if (at_end()) fail("EOF while parsing a value");
    out.value = value_into(out.tree.root);
    out.tree.after = trivia();
    if (!at_end()) fail("trailing characters");
    return out;
  }

  // One value with no surrounding trivia (for new nodes).
  JsoncNode bare_node() {
    Json5Parsed p = document();
    if (!p.tree.before.empty() || !p.tree.after.empty()) fail_at(0, "unexpected text around a value");
    return std::move(p.tree.root);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;

  [[noreturn]] void fail_at(std::size_t at, std::string message) {
    LineColumn lc = line_and_column(s_, at);
    throw Json5Error{std::move(message), lc.line, lc.column};
  }
  [[noreturn]] void fail(std::string message) { fail_at(i_, std::move(message)); }

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  // The code point at `at` (the text is valid UTF-8) and its length.
  char32_t decode(std::size_t at, std::size_t& len) const {
    auto b = static_cast<unsigned char>(s_[at]);
    if (b < 0x80) {
      len = 1;
      return b;
    }
    len = text::utf8_sequence_length(s_, at);
    char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s_[at + k]) & 0x3F);
    return cp;
  }

  std::string trivia() {
    std::size_t start = i_;
    while (!at_end()) {
      std::size_t len = 0;
      char32_t cp = decode(i_, len);
      if (is_json5_space(cp)) {
        i_ += len;
      } else if (cp == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        i_ += 2;
        while (!at_end()) {
          char32_t c = decode(i_, len);
          if (is_line_terminator(c)) break;
          i_ += len;
        }
      } else if (cp == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        std::size_t end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) fail("unterminated block comment");
        i_ = end + 2;
      } else {
        break;
      }
    }
    return std::string(s_.substr(start, i_ - start));
  }

  void enter() {
    if (++depth_ > json::max_depth) fail("recursion limit exceeded");
  }

  json::value value_into(JsoncNode& node) {
    if (at_end()) fail("EOF while parsing a value");
    char c = peek();
    if (c == '{') return object_into(node);
    if (c == '[') return array_into(node);
    node.kind = JsoncNode::Kind::Scalar;
    std::size_t start = i_;
    json::value v;
    if (c == '"' || c == '\'') {
      v = json::value(string_token());
    } else if (text::is_ascii_digit(c) || c == '-' || c == '+' || c == '.') {
      v = number_token();
    } else {
      std::size_t len = 0;
      if (!is_id_start(decode(i_, len))) fail("expected value");
      std::string word = identifier_token();
      if (word == "true") v = true;
      else if (word == "false") v = false;
      else if (word == "null") v = nullptr;
      else if (word == "Infinity") v = std::numeric_limits<double>::infinity();
      else if (word == "NaN") v = std::numeric_limits<double>::quiet_NaN();
      else fail_at(start, "expected value");
    }
    node.raw = std::string(s_.substr(start, i_ - start));
    return v;
  }

  json::value object_into(JsoncNode& node) {
    enter();
    node.kind = JsoncNode::Kind::Object;
    ++i_;
    node.after_open = trivia();
    json::object obj;
    for (;;) {
      if (at_end()) fail("EOF while parsing an object");
      if (peek() == '}') {
        ++i_;
        break;
      }
      JsoncItem item;
      std::size_t key_start = i_;
      std::string key;
      if (peek() == '"' || peek() == '\'') {
        key = string_token();
      } else {
        std::size_t len = 0;
        if (!is_id_start(decode(i_, len)) && peek() != '\\') fail("key must be a string or identifier");
        key = identifier_token();
      }
      item.key = std::string(s_.substr(key_start, i_ - key_start));
      item.after_key = trivia();
      if (peek() != ':') fail(at_end() ? "EOF while parsing an object" : "expected `:`");
      ++i_;
      item.after_colon = trivia();
      json::value v = value_into(item.value);
      item.after_value = trivia();
      obj.insert_or_assign(key, std::move(v));
      if (peek() == ',') {
        ++i_;
        item.after_comma = trivia();
        node.items.push_back(std::move(item));
        continue;
      }
      node.items.push_back(std::move(item));
      if (peek() == '}') {
        ++i_;
        break;
      }
      fail(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
    }
    --depth_;
    return obj;
  }

  json::value array_into(JsoncNode& node) {
    enter();
    node.kind = JsoncNode::Kind::Array;
    ++i_;
    node.after_open = trivia();
    json::array arr;
    for (;;) {
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ']') {
        ++i_;
        break;
      }
      JsoncItem item;
      arr.push_back(value_into(item.value));
      item.after_value = trivia();
      if (peek() == ',') {
        ++i_;
        item.after_comma = trivia();
        node.items.push_back(std::move(item));
        continue;
      }
      node.items.push_back(std::move(item));
      if (peek() == ']') {
        ++i_;
        break;
      }
      fail(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
    }
    --depth_;
    return arr;
  }

  unsigned hex4() {
    if (i_ + 4 > s_.size()) fail("invalid unicode escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(s_[i_ + k]);
      if (d < 0) fail("invalid unicode escape");
      v = v * 16 + static_cast<unsigned>(d);
    }
    i_ += 4;
    return v;
  }

  // After "\u": a code point, joining a surrogate pair.
  char32_t unicode_escape() {
    std::size_t at = i_ - 2;
    unsigned u = hex4();
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i_ + 2 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
        i_ += 2;
        unsigned lo = hex4();
        if (lo >= 0xDC00 && lo <= 0xDFFF) return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      }
      fail_at(at, "lone surrogate in string");
    }
    if (u >= 0xDC00 && u <= 0xDFFF) fail_at(at, "lone surrogate in string");
    return u;
  }

  std::string string_token() {
    char quote = s_[i_++];
    std::string out;
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      char c = s_[i_];
      if (c == quote) {
        ++i_;
        return out;
      }
      if (c == '\n' || c == '\r') fail("line break in string");
      if (c != '\\') {
        std::size_t len = 0;
        decode(i_, len);
        out.append(s_.substr(i_, len));
        i_ += len;
        continue;
      }
      ++i_;
      if (at_end()) fail("EOF while parsing a string");
      std::size_t len = 0;
      char32_t e = decode(i_, len);
      i_ += len;
      switch (e) {
        case '\n': case 0x2028: case 0x2029: break;
        case '\r':
          if (peek() == '\n') ++i_;
          break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '0':
          if (text::is_ascii_digit(peek())) fail("invalid escape");
          out.push_back('\0');
          break;
        case 'x': {
          if (i_ + 2 > s_.size()) fail("invalid escape");
          int h = hex_digit(s_[i_]), l = hex_digit(s_[i_ + 1]);
          if (h < 0 || l < 0) fail("invalid escape");
          i_ += 2;
          text::append_utf8(out, static_cast<char32_t>(h * 16 + l));
          break;
        }
        case 'u': text::append_utf8(out, unicode_escape()); break;
        default:
          if (e >= '1' && e <= '9') fail("invalid escape");
          text::append_utf8(out, e);
      }
    }
  }

  std::string identifier_token() {
    std::string out;
    bool first = true;
    while (!at_end()) {
      char32_t cp;
      if (peek() == '\\') {
        if (i_ + 1 >= s_.size() || s_[i_ + 1] != 'u') fail("invalid identifier escape");
        i_ += 2;
        cp = unicode_escape();
        if (first ? !is_id_start(cp) : !is_id_continue(cp)) fail("invalid identifier escape");
      } else {
        std::size_t len = 0;
        cp = decode(i_, len);
        if (first ? !is_id_start(cp) : !is_id_continue(cp)) break;
        i_ += len;
      }
      text::append_utf8(out, cp);
      first = false;
    }
    return out;
  }

  json::value number_token() {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++i_;
    }
    if (s_.substr(i_, 8) == "Infinity") {
      i_ += 8;
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (s_.substr(i_, 3) == "NaN") {
      i_ += 3;
      return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    }
    if (peek() == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      std::uint64_t v = 0;
      std::size_t digits = 0;
      while (!at_end() && hex_digit(peek()) >= 0) {
        if (v > (std::numeric_limits<std::uint64_t>::max() >> 4)) fail_at(start, "number out of range");
        v = v * 16 + static_cast<unsigned>(hex_digit(peek()));
        ++i_;
        ++digits;
      }
      if (digits == 0) fail("invalid number");
      if (!negative) {
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return static_cast<std::int64_t>(v);
        return v;
      }
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        fail_at(start, "number out of range");
      return static_cast<std::int64_t>(0 - v);
    }
    std::size_t int_start = i_;
    std::size_t int_digits = 0;
    if (peek() == '0') {
      ++i_;
      int_digits = 1;
      if (text::is_ascii_digit(peek())) fail("invalid number");
    } else {
      while (text::is_ascii_digit(peek())) {
        ++i_;
        ++int_digits;
      }
    }
    std::size_t int_end = i_;
    bool fraction = false, exponent = false;
    std::size_t frac_digits = 0;
    if (peek() == '.') {
      fraction = true;
      ++i_;
      while (text::is_ascii_digit(peek())) {
        ++i_;
        ++frac_digits;
      }
    }
    if (int_digits == 0 && frac_digits == 0) fail("invalid number");
    if (peek() == 'e' || peek() == 'E') {
      exponent = true;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      std::size_t exp_digits = 0;
      while (text::is_ascii_digit(peek())) {
        ++i_;
        ++exp_digits;
      }
      if (exp_digits == 0) fail("invalid number");
    }
    if (!fraction && !exponent) {
      std::string_view digits = s_.substr(int_start, int_end - int_start);
      std::uint64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (r.ec == std::errc()) {
        if (!negative) {
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
          return v;
        }
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
          return static_cast<std::int64_t>(0 - v);
      }
    }
    // A floating-point number (or an integer too large for 64 bits).
    std::string clean;
    if (negative) clean.push_back('-');
    std::string_view body = s_.substr(int_start, i_ - int_start);
    if (body.front() == '.') clean.push_back('0');
    clean.append(body);
    if (clean.back() == '.') clean.push_back('0');
    auto dot_e = clean.find(".e");
    if (dot_e == std::string::npos) dot_e = clean.find(".E");
    if (dot_e != std::string::npos) clean.insert(dot_e + 1, "0");
    double d = 0;
    auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused like the strict reader does.
      bool huge = clean.find_first_of("eE") == std::string::npos ||
                  clean[clean.find_first_of("eE") + 1] != '-';
      if (huge) fail_at(start, "number out of range");
      return negative ? -0.0 : 0.0;
    }
    if (r.ec != std::errc() || !std::isfinite(d)) fail_at(start, "number out of range");
    return d;
  }
};

// ---------------------------------------------------------------------------------------------------
// Rendering

void render_node(std::string& out, const JsoncNode& node) {
  if (node.kind == JsoncNode::Kind::Scalar) {
    out += node.raw;
    return;
  }
  bool object = node.kind == JsoncNode::Kind::Object;
  out.push_back(object ? '{' : '[');
  out += node.after_open;
  for (const JsoncItem& item : node.items) {
    if (object) {
      out += item.key;
      out += item.after_key;
      out.push_back(':');
      out += item.after_colon;
    }
    render_node(out, item.value);
    out += item.after_value;
    if (item.after_comma) {
      out.push_back(',');
      out += *item.after_comma;
    }
  }
  out.push_back(object ? '}' : ']');
}

// ---------------------------------------------------------------------------------------------------
// Editing

struct Layout {
  bool multiline = false;
  std::string indentation;  // of the container's items
  std::string separator;    // before a new item
};

std::string run_after_last_lf(std::string_view text) {
  std::size_t lf = text.rfind('\n');
  std::size_t k = lf + 1;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  return std::string(text.substr(lf + 1, k - lf - 1));
}

Layout container_layout(const JsoncNode& node, std::string_view own_indentation, std::string_view eol) {
  Layout l;
  auto has_lf = [](std::string_view t) { return t.find('\n') != std::string_view::npos; };
  l.multiline = has_lf(node.after_open);
  for (const JsoncItem& item : node.items) {
    if (l.multiline) break;
    l.multiline = has_lf(item.after_key) || has_lf(item.after_colon) || has_lf(item.after_value) ||
                  (item.after_comma && has_lf(*item.after_comma));
  }
  if (has_lf(node.after_open)) {
    l.indentation = run_after_last_lf(node.after_open);
  } else {
    for (const JsoncItem& item : node.items) {
      if (item.after_comma && has_lf(*item.after_comma)) {
        l.indentation = run_after_last_lf(*item.after_comma);
        break;
      }
    }
  }
  if (l.indentation.empty()) l.indentation = std::string(own_indentation) + "  ";
  if (l.multiline) l.separator = std::string(eol) + l.indentation;
  return l;
}

void append_item(JsoncNode& node, JsoncItem item, const Layout& layout) {
  if (!node.items.empty()) {
    JsoncItem& last = node.items.back();
    if (last.after_comma) {
      item.after_comma = std::move(last.after_comma);
      item.after_value.clear();
    } else {
      item.after_value = std::move(last.after_value);
      item.after_comma.reset();
      last.after_value.clear();
    }
    last.after_comma = layout.separator;
  } else {
    item.after_value = std::move(node.after_open);
    item.after_comma.reset();
    node.after_open = layout.separator;
  }
  node.items.push_back(std::move(item));
}

void remove_item(JsoncNode& node, std::size_t index) {
  auto& items = node.items;
  JsoncItem& r = items[index];
  if (index + 1 < items.size()) {
    std::string carried = r.after_comma.value_or(std::string());
    if (index == 0) node.after_open += carried;
    else {
      JsoncItem& p = items[index - 1];
      if (p.after_comma) *p.after_comma += carried;
      else p.after_value += carried;
    }
  } else if (index > 0) {
    JsoncItem& p = items[index - 1];
    if (!r.after_comma) {
      std::string joined = p.after_value;
      if (p.after_comma) joined += *p.after_comma;
      joined += r.after_value;
      p.after_value = std::move(joined);
      p.after_comma.reset();
    } else {
      if (p.after_comma) *p.after_comma += *r.after_comma;
      else p.after_comma = *r.after_comma;
    }
  } else {
    node.after_open += r.after_value;
    if (r.after_comma) node.after_open += *r.after_comma;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

const json::value& null_value() {
  static const json::value v;
  return v;
}

}  // namespace

std::string Json5Error::display() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Json5Parsed json5_read(std::string_view text) { return Reader(text).document(); }

json::value json5_parse(std::string_view text) { return json5_read(text).value; }

std::string jsonc_render_node(const JsoncNode& node) {
  std::string out;
  render_node(out, node);
  return out;
}

std::string jsonc_render(const JsoncTree& tree) {
  std::string out = tree.before;
  render_node(out, tree.root);
  out += tree.after;
  return out;
}

JsoncTree jsonc_tokenize(std::string_view text) {
  try {
    return json5_read(text).tree;
  } catch (const Json5Error& e) {
    throw AppError::config("Failed to tokenize JSONC config: " + e.display());
  }
}

bool json_values_equal(const json::value& a, const json::value& b) {
  auto is_int = [](const json::value& v) { return v.is_int64() || v.is_uint64(); };
  if (is_int(a) && is_int(b)) {
    if (a.is_int64() && b.is_int64()) return a.get_int64() == b.get_int64();
    if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
    const json::value& s = a.is_int64() ? a : b;
    const json::value& u = a.is_int64() ? b : a;
    return s.get_int64() >= 0 && static_cast<std::uint64_t>(s.get_int64()) == u.get_uint64();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::bj::kind::null: return true;
    case json::bj::kind::bool_: return a.get_bool() == b.get_bool();
    case json::bj::kind::double_: {
      double x = a.get_double(), y = b.get_double();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y) && std::signbit(x) == std::signbit(y);
      return x == y;
    }
    case json::bj::kind::string: return a.get_string() == b.get_string();
    case json::bj::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!json_values_equal(x[i], y[i])) return false;
      return true;
    }
    case json::bj::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      for (const auto& kv : x) {
        auto it = y.find(kv.key());
        if (it == y.end() || !json_values_equal(kv.value(), it->value())) return false;
      }
      return true;
    }
    default: return false;
  }
}

std::string JsoncDocument::line_ending() const {
  return text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
}

namespace {
const char* const kRootObject = "JSONC config root must be a JSON object";
const char* const kRootArray = "JSONC config root must be a JSON array";

void require_root(const json::value& v, JsoncRoot root) {
  if (root == JsoncRoot::Object && !v.is_object()) throw AppError::config(kRootObject);
  if (root == JsoncRoot::Array && !v.is_array()) throw AppError::config(kRootArray);
}
}  // namespace

JsoncDocument jsonc_parse_document(std::string_view text, JsoncRoot root) {
  Json5Parsed parsed;
  try {
    parsed = json5_read(text);
  } catch (const Json5Error& e) {
    throw AppError::config("Failed to parse JSONC config: " + e.display());
  }
  require_root(parsed.value, root);
  JsoncDocument doc;
  doc.text = std::string(text);
  doc.tree = std::move(parsed.tree);
  doc.read_value = parsed.value;
  doc.current = std::move(parsed.value);
  return doc;
}

bool jsonc_set_value(JsoncDocument& doc, const json::value& value) {
  require_root(value, doc.current.is_array() ? JsoncRoot::Array : JsoncRoot::Object);
  bool changed = jsonc_sync_node(doc.tree.root, doc.current, value, "", doc.line_ending());
  doc.current = value;
  return changed;
}

bool jsonc_sync_node(JsoncNode& node, const json::value& old_value, const json::value& new_value,
                     std::string_view indentation, std::string_view eol) {
  if (json_values_equal(old_value, new_value)) return false;

  if (node.kind == JsoncNode::Kind::Array && old_value.is_array() && new_value.is_array()) {
    Layout layout = container_layout(node, indentation, eol);
    const auto& old_arr = old_value.get_array();
    const auto& new_arr = new_value.get_array();
    bool changed = false;
    std::size_t common = std::min({old_arr.size(), new_arr.size(), node.items.size()});
    for (std::size_t i = 0; i < common; ++i)
      changed |= jsonc_sync_node(node.items[i].value, old_arr[i], new_arr[i], layout.indentation, eol);
    while (node.items.size() > new_arr.size()) {
      remove_item(node, node.items.size() - 1);
      changed = true;
    }
    while (node.items.size() < new_arr.size()) {
      JsoncItem item;
      item.value = jsonc_serialize_value(new_arr[node.items.size()], layout.indentation, eol);
      append_item(node, std::move(item), layout);
      changed = true;
    }
    return changed;
  }

  if (node.kind == JsoncNode::Kind::Object && old_value.is_object() && new_value.is_object()) {
    Layout layout = container_layout(node, indentation, eol);
    const auto& old_obj = old_value.get_object();
    const auto& new_obj = new_value.get_object();
    std::unordered_set<std::string> met;
    bool changed = false;
    for (std::size_t i = 0; i < node.items.size();) {
      std::string key = jsonc_member_key(node.items[i]);
      auto in_new = new_obj.find(key);
      if (in_new == new_obj.end()) {
        remove_item(node, i);
        changed = true;
        continue;
      }
      auto old_it = old_obj.find(key);
      const json::value& old_member = old_it == old_obj.end() ? null_value() : old_it->value();
      if (met.count(key)) {
        if (!json_values_equal(old_member, in_new->value()))
          throw AppError::config("Cannot edit duplicate JSONC key: " + key);
      } else {
        met.insert(key);
        changed |= jsonc_sync_node(node.items[i].value, old_member, in_new->value(), layout.indentation, eol);
      }
      ++i;
    }
    for (const auto& kv : new_obj) {
      std::string key(kv.key());
      if (met.count(key)) continue;
      JsoncItem item;
      item.key = json::quote(key);
      item.after_colon = " ";
      item.value = jsonc_serialize_value(kv.value(), layout.indentation, eol);
      append_item(node, std::move(item), layout);
      met.insert(std::move(key));
      changed = true;
    }
    return changed;
  }

  node = jsonc_serialize_value(new_value, indentation, eol);
  return true;
}

JsoncNode jsonc_serialize_value(const json::value& value, std::string_view indentation, std::string_view eol) {
  // JSON5 files may hold NaN and Infinity: they are written as such, not turned into null.
  std::string pretty = render_pretty_json(value, "  ", true);
  std::string text;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= pretty.size()) {
    std::size_t lf = pretty.find('\n', pos);
    std::string_view line = std::string_view(pretty).substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) {
      text += eol;
      text += indentation;
    }
    text += line;
    first = false;
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  try {
    return Reader(text).bare_node();
  } catch (const Json5Error& e) {
    throw AppError::config("Failed to tokenize JSONC config: " + e.display());
  }
}

std::string jsonc_member_key(const JsoncItem& member) {
  json::value v;
  try {
    v = json5_parse("{" + member.key + ":null}");
  } catch (const Json5Error& e) {
    throw AppError::config("Failed to decode JSONC key: " + e.display());
  }
  if (!v.is_object() || v.get_object().empty()) throw AppError::config("Missing JSONC key");
  return std::string(v.get_object().begin()->key());
}

void jsonc_remove_array_elements(JsoncDocument& doc, const std::function<bool(const json::value&)>& remove) {
  if (doc.tree.root.kind != JsoncNode::Kind::Array || !doc.current.is_array()) throw AppError::config(kRootArray);
  auto& arr = doc.current.get_array();
  auto& items = doc.tree.root.items;
  for (std::size_t k = std::min(arr.size(), items.size()); k-- > 0;) {
    if (!remove(arr[k])) continue;
    remove_item(doc.tree.root, k);
    arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

std::size_t jsonc_count_top_level_key(const JsoncDocument& doc, std::string_view key) {
  if (doc.tree.root.kind != JsoncNode::Kind::Object) throw AppError::config(kRootObject);
  std::size_t n = 0;
  for (const JsoncItem& item : doc.tree.root.items)
    if (jsonc_member_key(item) == key) ++n;
  return n;
}

std::string serialize_jsonc_checked(const JsoncDocument& doc) {
  std::string rendered = jsonc_render(doc.tree);
  json::value back;
  try {
    back = json5_read(rendered).value;
  } catch (const Json5Error& e) {
    throw AppError::config("Refusing to write invalid JSONC config after round-trip serialization: " + e.display());
  }
  if (!json_values_equal(back, doc.current))
    throw AppError::config("Refusing to write JSONC config: serialized output does not match the intended state");
  if (json_values_equal(doc.current, doc.read_value)) return doc.text;
  return rendered;
}

}  // namespace vellmar::formats
