#include "core/json.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/text.h"

namespace vellmar::json {

std::string ParseError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

LineCol line_col(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

namespace {

// The exact reader. It either builds a value tree (recording duplicate keys) or only walks the text
// (for `locate`). Error positions follow one rule: an error found on a byte the reader only looked at
// ("peeked") counts that byte as read; an error after consuming counts what was consumed.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  struct Stop {};  // thrown to unwind after the error is recorded

  ParseError error;
  std::vector<Duplicate> duplicates;

  value parse_document() {
    value v = parse_value(true);
    if (auto c = skip_ws()) peek_fail("trailing characters");
    return v;
  }

  // Walks the document to the value at `path`.
  std::optional<Span> find(const Path& path) {
    Span span;
    std::size_t depth = 0;
    for (;;) {
      auto c = skip_ws();
      if (!c) return std::nullopt;
      span.begin = i_;
      if (depth == path.size()) {
        skip_value();
        span.end = i_;
        return span;
      }
      const PathElem& step = path[depth];
      if (*c == '{') {
        const std::string* want = std::get_if<std::string>(&step);
        if (!want) return std::nullopt;
        ++i_;
        std::optional<std::size_t> found_value, found_key_end;
        bool first = true;
        for (;;) {
          auto d = skip_ws();
          if (!d) return std::nullopt;
          if (*d == '}') break;
          if (!first) {
            if (*d != ',') return std::nullopt;
            ++i_;
            d = skip_ws();
            if (!d) return std::nullopt;
          }
          first = false;
          if (*d != '"') return std::nullopt;
          ++i_;
          std::string key = parse_string_body();
          std::size_t key_end = i_;
          auto e = skip_ws();
          if (!e || *e != ':') return std::nullopt;
          ++i_;
          skip_ws();
          if (key == *want) {
            found_value = i_;
            found_key_end = key_end;
          }
          skip_value();
        }
        if (!found_value) return std::nullopt;
        i_ = *found_value;
        span.key_end = *found_key_end;
      } else if (*c == '[') {
        const std::size_t* want = std::get_if<std::size_t>(&step);
        if (!want) return std::nullopt;
        ++i_;
        for (std::size_t k = 0;; ++k) {
          auto d = skip_ws();
          if (!d || *d == ']') return std::nullopt;
          if (k > 0) {
            if (*d != ',') return std::nullopt;
            ++i_;
            skip_ws();
          }
          if (k == *want) break;
          skip_value();
        }
        span.key_end = 0;
      } else {
        return std::nullopt;
      }
      ++depth;
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_left_ = max_depth + 1;
  bool build_ = true;
  Path path_;  // current path, kept only while building (for duplicate reports)

  [[noreturn]] void fail_at(std::size_t consumed, const char* message) {
    LineCol lc = line_col(s_, consumed);
    error = {message, lc.line, lc.column};
    throw Stop{};
  }
  [[noreturn]] void fail(const char* message) { fail_at(i_, message); }
  [[noreturn]] void peek_fail(const char* message) { fail_at(std::min(s_.size(), i_ + 1), message); }

  std::optional<char> skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        return c;
      }
    }
    return std::nullopt;
  }

  void skip_value() {
    bool saved = build_;
    build_ = false;
    try {
      parse_value(false);
    } catch (Stop&) {
      build_ = saved;
      throw;
    }
    build_ = saved;
  }

  value parse_value(bool build) {
    auto c = skip_ws();
    if (!c) peek_fail("EOF while parsing a value");
    switch (*c) {
      case 'n': ++i_; ident("ull"); return nullptr;
      case 't': ++i_; ident("rue"); return true;
      case 'f': ++i_; ident("alse"); return false;
      case '"': {
        ++i_;
        std::string str = parse_string_body();
        if (!build_) return nullptr;
        return value(bj::string(str));
      }
      case '[': return parse_array();
      case '{': return parse_object();
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) return parse_number();
        peek_fail("expected value");
    }
  }

  void ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (i_ >= s_.size()) fail("EOF while parsing a value");
      char c = s_[i_++];
      if (c != *p) fail("expected ident");
    }
  }

  value parse_number() {
    std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) fail("EOF while parsing a value");
    char c = s_[i_++];
    bool is_float = false;
    if (c == '0') {
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') peek_fail("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      fail("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = 0;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        ++i_;
        ++digits;
      }
      if (digits == 0) {
        if (i_ < s_.size()) peek_fail("invalid number");
        peek_fail("EOF while parsing a value");
      }
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) fail("EOF while parsing a value");
      char d = s_[i_++];
      if (d < '0' || d > '9') fail("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) return v;
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
          return v;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      bool huge = false;
      for (const char* p = b; p < e; ++p) {
        if (*p == 'e' || *p == 'E') {
          huge = p + 1 < e && p[1] != '-';
          break;
        }
      }
      if (!is_float || huge) fail("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (!std::isfinite(d)) {
      fail("number out of range");
    }
    return d;
  }

  unsigned hex4() {
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) fail("EOF while parsing a string");
      char c = s_[i_++];
      unsigned v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else fail("invalid escape");
      n = n * 16 + v;
    }
    return n;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // After the opening quote; leaves the reader after the closing quote.
  std::string parse_string_body() {
    std::string out;
    std::size_t run = i_;
    for (;;) {
      if (i_ >= s_.size()) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        break;
      }
      if (c < 0x20) {
        ++i_;
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (i_ >= s_.size()) fail("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned n = hex4();
          if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (n >= 0xD800 && n <= 0xDBFF) {
            if (i_ >= s_.size()) fail("EOF while parsing a string");
            if (s_[i_] != '\\') {
              ++i_;
              fail("unexpected end of hex escape");
            }
            ++i_;
            if (i_ >= s_.size()) fail("EOF while parsing a string");
            if (s_[i_] != 'u') {
              ++i_;
              fail("unexpected end of hex escape");
            }
            ++i_;
            unsigned n2 = hex4();
            if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
            n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
          }
          append_utf8(out, n);
          break;
        }
        default: fail("invalid escape");
      }
      run = i_;
    }
    if (!text::is_valid_utf8(out)) fail("invalid unicode code point");
    return out;
  }

  void enter() {
    if (--depth_left_ == 0) peek_fail("recursion limit exceeded");
  }

  value parse_array() {
    enter();
    ++i_;
    array arr;
    bool first = true;
    for (;;) {
      auto c = skip_ws();
      if (!c) peek_fail("EOF while parsing a list");
      if (*c == ']') {
        if (!first) {
          // only reached after an element: a comma directly before is caught below
        }
        ++i_;
        break;
      }
      if (!first) {
        if (*c != ',') peek_fail("expected `,` or `]`");
        ++i_;
        auto d = skip_ws();
        if (!d) peek_fail("EOF while parsing a value");
        if (*d == ']') peek_fail("trailing comma");
      }
      if (build_) path_.emplace_back(arr.size());
      value v = parse_value(true);
      if (build_) {
        path_.pop_back();
        arr.push_back(std::move(v));
      }
      first = false;
    }
    ++depth_left_;
    if (!build_) return nullptr;
    return arr;
  }

  value parse_object() {
    enter();
    ++i_;
    object obj;
    bool first = true;
    for (;;) {
      auto c = skip_ws();
      if (!c) peek_fail("EOF while parsing an object");
      if (*c == '}') {
        ++i_;
        break;
      }
      if (!first) {
        if (*c != ',') peek_fail("expected `,` or `}`");
        ++i_;
        c = skip_ws();
        if (!c) peek_fail("EOF while parsing a value");
        if (*c == '}') peek_fail("trailing comma");
      }
      first = false;
      if (*c != '"') peek_fail("key must be a string");
      ++i_;
      std::string key = parse_string_body();
      std::size_t key_end = i_;
      auto d = skip_ws();
      if (!d) peek_fail("EOF while parsing an object");
      if (*d != ':') peek_fail("expected `:`");
      ++i_;
      if (build_) path_.emplace_back(key);
      value v = parse_value(true);
      if (build_) {
        path_.pop_back();
        auto [it, inserted] = obj.emplace(key, nullptr);
        it->value() = std::move(v);
        if (!inserted) duplicates.push_back({path_, key, key_end});
      }
    }
    ++depth_left_;
    if (!build_) return nullptr;
    return obj;
  }
};

bj::parse_options fast_options() {
  bj::parse_options opt;
  opt.max_depth = max_depth;
  return opt;
}

ParseError exact_error(std::string_view text) {
  Reader r(text);
  try {
    r.parse_document();
  } catch (Reader::Stop&) {
    return r.error;
  }
  // The fast parser refused what the exact reader accepts: report the fast parser's view.
  return {"invalid JSON", 0, 0};
}

// Boost.JSON reads an overflowing number as infinity; the exact reader refuses it.
bool all_finite(const value& v) {
  switch (v.kind()) {
    case bj::kind::double_: return std::isfinite(v.get_double());
    case bj::kind::array:
      for (const value& e : v.get_array())
        if (!all_finite(e)) return false;
      return true;
    case bj::kind::object:
      for (const auto& kv : v.get_object())
        if (!all_finite(kv.value())) return false;
      return true;
    default: return true;
  }
}

}  // namespace

std::optional<value> try_parse(std::string_view text, ParseError* error) {
  boost::system::error_code ec;
  value v = bj::parse(text, ec, {}, fast_options());
  if (!ec && all_finite(v)) return v;
  if (error) *error = exact_error(text);
  return std::nullopt;
}

value parse(std::string_view text) {
  boost::system::error_code ec;
  value v = bj::parse(text, ec, {}, fast_options());
  if (ec || !all_finite(v)) throw ParseFailure(exact_error(text));
  return v;
}

Detailed parse_detailed(std::string_view text) {
  Reader r(text);
  try {
    value v = r.parse_document();
    return {std::move(v), std::move(r.duplicates)};
  } catch (Reader::Stop&) {
    throw ParseFailure(r.error);
  }
}

std::optional<Span> locate(std::string_view text, const Path& path) {
  Reader r(text);
  try {
    return r.find(path);
  } catch (Reader::Stop&) {
    return std::nullopt;
  }
}

// ---- writing ----

void write_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(buf, 6);
      }
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  write_string(out, s);
  return out;
}

namespace {

// Shortest round-trip digits of a finite, non-zero |d|: value = digits * 10^exp.
struct Decimal {
  bool negative;
  std::string digits;
  int exp;
};

Decimal decompose(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  Decimal out{false, {}, 0};
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  for (char c : sci.substr(0, epos)) {
    if (c != '.') out.digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  out.exp = exp10 - (static_cast<int>(out.digits.size()) - 1);
  return out;
}

// Positional notation of digits * 10^e.
void append_positional(std::string& out, const std::string& digits, int e) {
  const int len = static_cast<int>(digits.size());
  const int kk = len + e;
  if (e >= 0) {
    out += digits;
    out.append(static_cast<std::size_t>(e), '0');
  } else if (kk > 0) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  }
}

}  // namespace

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  Decimal dec = decompose(d);
  if (dec.negative) out.push_back('-');
  const std::string& digits = dec.digits;
  const int len = static_cast<int>(digits.size());
  const int e = dec.exp;
  const int kk = len + e;  // position of the decimal point
  if (e >= 0 && kk <= 16) {
    append_positional(out, digits, e);
    out += ".0";
  } else if ((kk > 0 && kk <= 16) || (kk > -5 && kk <= 0)) {
    append_positional(out, digits, e);
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

std::string format_double_plain(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  Decimal dec = decompose(d);
  std::string out;
  if (dec.negative) out.push_back('-');
  append_positional(out, dec.digits, dec.exp);
  if (dec.exp >= 0) out += ".0";
  return out;
}

std::string format_double(double d) {
  std::string out;
  write_double(out, d);
  return out;
}

namespace {

template <typename Int>
void write_int(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_scalar(std::string& out, const value& v) {
  switch (v.kind()) {
    case bj::kind::null: out += "null"; break;
    case bj::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case bj::kind::int64: write_int(out, v.get_int64()); break;
    case bj::kind::uint64: write_int(out, v.get_uint64()); break;
    case bj::kind::double_: write_double(out, v.get_double()); break;
    case bj::kind::string: write_string(out, v.get_string()); break;
    default: break;
  }
}

void compact(std::string& out, const value& v, bool sorted) {
  switch (v.kind()) {
    case bj::kind::array: {
      const array& a = v.get_array();
      out.push_back('[');
      bool first = true;
      for (const value& e : a) {
        if (!first) out.push_back(',');
        first = false;
        compact(out, e, sorted);
      }
      out.push_back(']');
      break;
    }
    case bj::kind::object: {
      const object& o = v.get_object();
      out.push_back('{');
      if (sorted && o.size() > 1) {
        std::vector<const bj::key_value_pair*> members;
        members.reserve(o.size());
        for (const auto& kv : o) members.push_back(&kv);
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
        bool first = true;
        for (const auto* kv : members) {
          if (!first) out.push_back(',');
          first = false;
          write_string(out, kv->key());
          out.push_back(':');
          compact(out, kv->value(), sorted);
        }
      } else {
        bool first = true;
        for (const auto& kv : o) {
          if (!first) out.push_back(',');
          first = false;
          write_string(out, kv.key());
          out.push_back(':');
          compact(out, kv.value(), sorted);
        }
      }
      out.push_back('}');
      break;
    }
    default: write_scalar(out, v);
  }
}

void newline_indent(std::string& out, int indent, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

void pretty(std::string& out, const value& v, int indent, int level) {
  switch (v.kind()) {
    case bj::kind::array: {
      const array& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const value& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(out, indent, level + 1);
        pretty(out, e, indent, level + 1);
      }
      newline_indent(out, indent, level);
      out.push_back(']');
      break;
    }
    case bj::kind::object: {
      const object& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& kv : o) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(out, indent, level + 1);
        write_string(out, kv.key());
        out += ": ";
        pretty(out, kv.value(), indent, level + 1);
      }
      newline_indent(out, indent, level);
      out.push_back('}');
      break;
    }
    default: write_scalar(out, v);
  }
}

}  // namespace

void write_compact(std::string& out, const value& v) { compact(out, v, false); }
void write_canonical(std::string& out, const value& v) { compact(out, v, true); }
void write_pretty(std::string& out, const value& v, int indent) { pretty(out, v, indent, 0); }

std::string to_compact(const value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string to_pretty(const value& v, bool final_newline) {
  std::string out;
  write_pretty(out, v, 2);
  if (final_newline) out.push_back('\n');
  return out;
}

std::string to_canonical(const value& v) {
  std::string out;
  write_canonical(out, v);
  return out;
}

value sort_keys(const value& v) {
  switch (v.kind()) {
    case bj::kind::object: {
      const object& o = v.get_object();
      std::vector<const bj::key_value_pair*> members;
      members.reserve(o.size());
      for (const auto& kv : o) members.push_back(&kv);
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      object out;
      out.reserve(o.size());
      for (const auto* kv : members) out.emplace(kv->key(), sort_keys(kv->value()));
      return out;
    }
    case bj::kind::array: {
      array out;
      out.reserve(v.get_array().size());
      for (const value& e : v.get_array()) out.push_back(sort_keys(e));
      return out;
    }
    default: return v;
  }
}

std::string describe(const value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case bj::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case bj::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case bj::kind::double_: return "floating point `" + format_double_plain(v.get_double()) + "`";
    case bj::kind::string: {
      std::string out = "string ";
      std::string_view s = v.get_string();
      out.push_back('"');
      for (unsigned char c : s) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else out.push_back(static_cast<char>(c));
      }
      out.push_back('"');
      return out;
    }
    case bj::kind::array: return "sequence";
    case bj::kind::object: return "map";
  }
  return "?";
}

}  // namespace vellmar::json
