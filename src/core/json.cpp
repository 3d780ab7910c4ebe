#include "core/json.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include <tuple>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// True when all eight bytes of `w` are printable ASCII other than '"' and '\\'.
inline bool plain_ascii_word(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  std::uint64_t below = (w - ones * 0x20) & ~w & highs;
  std::uint64_t q = w ^ (ones * '"');
  std::uint64_t quote = (q - ones) & ~q & highs;
  std::uint64_t b = w ^ (ones * '\\');
  std::uint64_t backslash = (b - ones) & ~b & highs;
  return ((below | quote | backslash | w) & highs) == 0;
}

// The exact reader. It either builds a value tree (recording duplicate keys) or only walks the text
// (for `locate`). Error positions follow one rule: an error found on a byte the reader only looked at
// ("peeked") counts that byte as read; an error after consuming counts what was consumed.
class Reader {
 public:
  explicit Reader(std::string_view text, bj::storage_ptr sp = {}, bool track_duplicates = false)
      : s_(text), sp_(std::move(sp)), track_(track_duplicates) {}

  struct Stop {};  // thrown to unwind after the error is recorded

  ParseError error;
  std::vector<Duplicate> duplicates;

  value parse_document() {
    st_.reset(sp_);
    parse_value();
    if (auto c = skip_ws()) peek_fail("trailing characters");
    return st_.release();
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
          std::string key(parse_string_body());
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
  bj::storage_ptr sp_;
  bool track_ = false;  // keep the current path, to report duplicate keys
  bool build_ = true;
  bj::value_stack st_;  // values read so far; containers are built from it in one step
  std::string scratch_;
  // Keys of the objects being read, with the offsets just past them (only to report repeats).
  std::vector<std::pair<std::string, std::size_t>> keys_;
  // The current path while building, for duplicate reports. Frames are reused, not freed, so deep
  // documents do not allocate a key copy per member.
  struct Frame {
    bool is_key = false;
    std::size_t index = 0;
    std::string key;
  };
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;

  Frame& push_frame() {
    if (frames_.size() <= depth_) frames_.emplace_back();
    return frames_[depth_++];
  }
  Path current_path() const {
    Path path;
    for (std::size_t k = 0; k < depth_; ++k) {
      if (frames_[k].is_key) path.emplace_back(frames_[k].key);
      else path.emplace_back(frames_[k].index);
    }
    return path;
  }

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
      parse_value();
    } catch (Stop&) {
      build_ = saved;
      throw;
    }
    build_ = saved;
  }

  void parse_value() {
    auto c = skip_ws();
    if (!c) peek_fail("EOF while parsing a value");
    switch (*c) {
      case 'n':
        ++i_;
        ident("ull");
        if (build_) st_.push_null();
        return;
      case 't':
        ++i_;
        ident("rue");
        if (build_) st_.push_bool(true);
        return;
      case 'f':
        ++i_;
        ident("alse");
        if (build_) st_.push_bool(false);
        return;
      case '"': {
        ++i_;
        std::string_view str = parse_string_body();
        if (build_) st_.push_string(str);
        return;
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

  void parse_number() {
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
        if (r.ec == std::errc() && r.ptr == e) {
          if (build_) st_.push_int64(v);
          return;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          if (!build_) return;
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            st_.push_int64(static_cast<std::int64_t>(v));
          else
            st_.push_uint64(v);
          return;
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
    if (build_) st_.push_double(d);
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

  // After the opening quote; leaves the reader after the closing quote. The text is valid until the next
  // call: a view into the input when the string has no escapes, else into the scratch buffer.
  std::string_view parse_string_body() {
    const std::size_t begin = i_;
    const char* p = s_.data();
    const std::size_t n = s_.size();
    bool bad_utf8 = false;
    // Fast path: no escapes. Eight plain ASCII bytes at a time.
    for (;;) {
      while (i_ + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i_, 8);
        if (!plain_ascii_word(w)) break;
        i_ += 8;
      }
      if (i_ >= n) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(p[i_]);
      if (c == '"') {
        ++i_;
        if (bad_utf8) fail("invalid unicode code point");
        return s_.substr(begin, i_ - 1 - begin);
      }
      if (c == '\\') break;
      if (c < 0x20) {
        ++i_;
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c < 0x80) {
        ++i_;
      } else {
        std::size_t len = text::utf8_sequence_length(s_, i_);
        if (len == 0) {
          bad_utf8 = true;
          len = 1;
        }
        i_ += len;
      }
    }
    scratch_.assign(s_.data() + begin, i_ - begin);
    for (;;) {
      if (i_ >= n) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(p[i_]);
      if (c == '"') {
        ++i_;
        break;
      }
      if (c < 0x20) {
        ++i_;
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        std::size_t len = text::utf8_sequence_length(s_, i_);
        if (len == 0) {
          bad_utf8 = true;
          len = 1;
        }
        scratch_.append(s_.data() + i_, len);
        i_ += len;
        continue;
      }
      if (c != '\\') {
        scratch_.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= n) fail("EOF while parsing a string");
      char e = p[i_++];
      switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ >= n) fail("EOF while parsing a string");
            if (p[i_] != '\\') {
              ++i_;
              fail("unexpected end of hex escape");
            }
            ++i_;
            if (i_ >= n) fail("EOF while parsing a string");
            if (p[i_] != 'u') {
              ++i_;
              fail("unexpected end of hex escape");
            }
            ++i_;
            unsigned cp2 = hex4();
            if (cp2 < 0xDC00 || cp2 > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (cp2 - 0xDC00);
          }
          text::append_utf8(scratch_, cp);
          break;
        }
        default: fail("invalid escape");
      }
    }
    if (bad_utf8) fail("invalid unicode code point");
    return scratch_;
  }

  void enter() {
    if (--depth_left_ == 0) peek_fail("recursion limit exceeded");
  }

  void parse_array() {
    enter();
    ++i_;
    std::size_t count = 0;
    for (;;) {
      auto c = skip_ws();
      if (!c) peek_fail("EOF while parsing a list");
      if (*c == ']') {
        ++i_;
        break;
      }
      if (count > 0) {
        if (*c != ',') peek_fail("expected `,` or `]`");
        ++i_;
        auto d = skip_ws();
        if (!d) peek_fail("EOF while parsing a value");
        if (*d == ']') peek_fail("trailing comma");
      }
      if (build_ && track_) {
        Frame& f = push_frame();
        f.is_key = false;
        f.index = count;
        parse_value();
        --depth_;
      } else {
        parse_value();
      }
      ++count;
    }
    ++depth_left_;
    if (build_) st_.push_array(count);
  }

  void parse_object() {
    enter();
    ++i_;
    std::size_t count = 0;
    const std::size_t keys_base = keys_.size();
    for (;;) {
      auto c = skip_ws();
      if (!c) peek_fail("EOF while parsing an object");
      if (*c == '}') {
        ++i_;
        break;
      }
      if (count > 0) {
        if (*c != ',') peek_fail("expected `,` or `}`");
        ++i_;
        c = skip_ws();
        if (!c) peek_fail("EOF while parsing a value");
        if (*c == '}') peek_fail("trailing comma");
      }
      if (*c != '"') peek_fail("key must be a string");
      ++i_;
      std::string_view key = parse_string_body();
      std::size_t key_end = i_;
      if (build_) {
        st_.push_key(key);
        if (track_) {
          keys_.emplace_back(key, key_end);
          Frame& f = push_frame();
          f.is_key = true;
          f.key.assign(key);
        }
      }
      auto d = skip_ws();
      if (!d) peek_fail("EOF while parsing an object");
      if (*d != ':') peek_fail("expected `:`");
      ++i_;
      parse_value();
      if (build_ && track_) --depth_;
      ++count;
    }
    ++depth_left_;
    if (!build_) return;
    // A repeated key keeps the first key's place with the last value.
    st_.push_object(count);
    if (track_) {
      if (count > 1) note_repeated_keys(keys_base);
      keys_.resize(keys_base);
    }
  }

  void note_repeated_keys(std::size_t base) {
    std::vector<std::string_view> seen;
    seen.reserve(keys_.size() - base);
    Path path;
    bool have_path = false;
    for (std::size_t k = base; k < keys_.size(); ++k) {
      const auto& [key, key_end] = keys_[k];
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
        seen.push_back(key);
        continue;
      }
      if (!have_path) {
        path = current_path();
        have_path = true;
      }
      duplicates.push_back({path, key, key_end});
    }
  }
};

// One arena per document, its first block sized from the text so that most documents take a single
// allocation.
bj::storage_ptr arena_for(std::string_view text) {
  return bj::make_shared_resource<bj::monotonic_resource>(std::max<std::size_t>(1024, text.size() * 3));
}

}  // namespace

std::optional<value> try_parse(std::string_view text, ParseError* error) {
  Reader r(text, arena_for(text));
  try {
    return r.parse_document();
  } catch (Reader::Stop&) {
    if (error) *error = r.error;
    return std::nullopt;
  }
}

value parse(std::string_view text) {
  Reader r(text, arena_for(text));
  try {
    return r.parse_document();
  } catch (Reader::Stop&) {
    throw ParseFailure(r.error);
  }
}

Detailed parse_detailed(std::string_view text) {
  Reader r(text, arena_for(text), true);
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
//
// The writers append to a std::string through a raw cursor that grows the buffer geometrically, so the
// per-character cost is a store, not a call.

namespace {

class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), pos_(out.size()) { out_.resize(std::max<std::size_t>(pos_ + 256, out_.capacity())); }
  ~Sink() { out_.resize(pos_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for n more bytes; returns where to write them.
  char* room(std::size_t n) {
    if (out_.size() - pos_ < n) out_.resize(std::max(out_.size() * 2, pos_ + n));
    return out_.data() + pos_;
  }
  void advance(std::size_t n) { pos_ += n; }
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    pos_ += s.size();
  }

 private:
  std::string& out_;
  std::size_t pos_;
};

// Bytes that a JSON string literal must escape: control characters, the quote and the backslash.
constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> needs_escape = make_escape_table();

// True when none of the eight bytes of `w` needs escaping (below 0x20, '"' or '\\').
inline bool clean_word(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  std::uint64_t below = (w - ones * 0x20) & ~w & highs;
  std::uint64_t q = w ^ (ones * '"');
  std::uint64_t quote = (q - ones) & ~q & highs;
  std::uint64_t b = w ^ (ones * '\\');
  std::uint64_t backslash = (b - ones) & ~b & highs;
  return (below | quote | backslash) == 0;
}

void put_string(Sink& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  const char* p = s.data();
  const std::size_t n = s.size();
  out.put('"');
  std::size_t i = 0, run = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (clean_word(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (!needs_escape[c]) {
      ++i;
      continue;
    }
    out.put(std::string_view(p + run, i - run));
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default: {
        char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.put(std::string_view(buf, 6));
      }
    }
    run = ++i;
  }
  out.put(std::string_view(p + run, n - run));
  out.put('"');
}

template <typename Int>
void put_int(Sink& out, Int v) {
  char* at = out.room(24);
  auto r = std::to_chars(at, at + 24, v);
  out.advance(static_cast<std::size_t>(r.ptr - at));
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  Sink sink(out);
  put_string(sink, s);
}

std::string quote(std::string_view s) {
  std::string out;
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

void put_scalar(Sink& out, const value& v) {
  switch (v.kind()) {
    case bj::kind::null: out.put("null"); break;
    case bj::kind::bool_: out.put(v.get_bool() ? std::string_view("true") : std::string_view("false")); break;
    case bj::kind::int64: put_int(out, v.get_int64()); break;
    case bj::kind::uint64: put_int(out, v.get_uint64()); break;
    case bj::kind::double_: {
      std::string d;
      write_double(d, v.get_double());
      out.put(d);
      break;
    }
    case bj::kind::string: put_string(out, v.get_string()); break;
    default: break;
  }
}

std::vector<const bj::key_value_pair*> sorted_members(const object& o) {
  std::vector<const bj::key_value_pair*> members;
  members.reserve(o.size());
  for (const auto& kv : o) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  return members;
}

void compact(Sink& out, const value& v, bool sorted) {
  switch (v.kind()) {
    case bj::kind::array: {
      out.put('[');
      bool first = true;
      for (const value& e : v.get_array()) {
        if (!first) out.put(',');
        first = false;
        compact(out, e, sorted);
      }
      out.put(']');
      break;
    }
    case bj::kind::object: {
      const object& o = v.get_object();
      out.put('{');
      auto member = [&](const bj::key_value_pair& kv, bool first) {
        if (!first) out.put(',');
        put_string(out, kv.key());
        out.put(':');
        compact(out, kv.value(), sorted);
      };
      if (sorted && o.size() > 1) {
        bool first = true;
        for (const auto* kv : sorted_members(o)) {
          member(*kv, first);
          first = false;
        }
      } else {
        bool first = true;
        for (const auto& kv : o) {
          member(kv, first);
          first = false;
        }
      }
      out.put('}');
      break;
    }
    default: put_scalar(out, v);
  }
}

void newline_indent(Sink& out, int indent, int level) {
  std::size_t n = static_cast<std::size_t>(indent * level) + 1;
  char* at = out.room(n);
  at[0] = '\n';
  std::memset(at + 1, ' ', n - 1);
  out.advance(n);
}

void pretty(Sink& out, const value& v, int indent, int level) {
  switch (v.kind()) {
    case bj::kind::array: {
      const array& a = v.get_array();
      if (a.empty()) {
        out.put("[]");
        break;
      }
      out.put('[');
      bool first = true;
      for (const value& e : a) {
        if (!first) out.put(',');
        first = false;
        newline_indent(out, indent, level + 1);
        pretty(out, e, indent, level + 1);
      }
      newline_indent(out, indent, level);
      out.put(']');
      break;
    }
    case bj::kind::object: {
      const object& o = v.get_object();
      if (o.empty()) {
        out.put("{}");
        break;
      }
      out.put('{');
      bool first = true;
      for (const auto& kv : o) {
        if (!first) out.put(',');
        first = false;
        newline_indent(out, indent, level + 1);
        put_string(out, kv.key());
        out.put(": ");
        pretty(out, kv.value(), indent, level + 1);
      }
      newline_indent(out, indent, level);
      out.put('}');
      break;
    }
    default: put_scalar(out, v);
  }
}

}  // namespace

void write_compact(std::string& out, const value& v) {
  Sink sink(out);
  compact(sink, v, false);
}

void write_canonical(std::string& out, const value& v) {
  Sink sink(out);
  compact(sink, v, true);
}

void write_pretty(std::string& out, const value& v, int indent) {
  Sink sink(out);
  pretty(sink, v, indent, 0);
}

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
      object out;
      out.reserve(o.size());
      for (const auto* kv : sorted_members(o)) out.emplace(kv->key(), sort_keys(kv->value()));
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
