#include "formats/toml_edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"

namespace vellmar::formats {

namespace {

// Real files never come near these; they keep a hostile input from exhausting the stack.
constexpr std::size_t max_key_segments = 32;
constexpr int max_value_depth = 32;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_hex(char c) { return text::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A control character that TOML forbids in strings and comments (tab is allowed).
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

int two_digits(std::string_view t, std::size_t at) {
  if (at + 2 > t.size() || !text::is_ascii_digit(t[at]) || !text::is_ascii_digit(t[at + 1])) return -1;
  return (t[at] - '0') * 10 + (t[at + 1] - '0');
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Checks TOML's date-time forms: offset date-time, local date-time, local date, local time.
bool valid_datetime(std::string_view t) {
  std::size_t p = 0;
  bool has_date = false;
  if (t.size() >= 10 && t[4] == '-' && t[7] == '-') {
    for (std::size_t k : {0u, 1u, 2u, 3u})
      if (!text::is_ascii_digit(t[k])) return false;
    int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    int month = two_digits(t, 5), day = two_digits(t, 8);
    if (month < 1 || month > 12 || day < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max_day = days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    if (day > max_day) return false;
    has_date = true;
    p = 10;
    if (p == t.size()) return true;
    if (t[p] != 'T' && t[p] != 't' && t[p] != ' ') return false;
    ++p;
  }
  int hour = two_digits(t, p), minute = two_digits(t, p + 3), second = two_digits(t, p + 6);
  if (p + 8 > t.size() || t[p + 2] != ':' || t[p + 5] != ':') return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;
  p += 8;
  if (p < t.size() && t[p] == '.') {
    ++p;
    std::size_t start = p;
    while (p < t.size() && text::is_ascii_digit(t[p])) ++p;
    if (p == start) return false;
  }
  if (p == t.size()) return true;
  if (!has_date) return false;
  if ((t[p] == 'Z' || t[p] == 'z') && p + 1 == t.size()) return true;
  if (t[p] != '+' && t[p] != '-') return false;
  int oh = two_digits(t, p + 1), om = two_digits(t, p + 4);
  return p + 6 == t.size() && t[p + 3] == ':' && oh >= 0 && oh <= 23 && om >= 0 && om <= 59;
}

std::string canonical_float(double d) {
  if (std::isnan(d)) return std::signbit(d) ? "-nan" : "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return json::format_double(d);
}

std::string join_path(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += '.';
    out += toml_key_text(names[k]);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Errors and positions

std::string TomlParseError::display() const { return fmt::format("{} at line {}, column {}", message, line, column); }

TomlLineCol toml_line_col(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t k = line_start; k < offset; ++k) {
    // Count characters: every byte that is not a UTF-8 continuation byte starts one.
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++column;
  }
  return {line, column};
}

// ---------------------------------------------------------------------------------------------------
// Keys and quoting

std::string toml_quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

std::string toml_key_text(std::string_view name) {
  bool bare = !name.empty() && std::all_of(name.begin(), name.end(), is_bare_key_char);
  return bare ? std::string(name) : toml_quote(name);
}


// ---------------------------------------------------------------------------------------------------
// Values

TomlValue::TomlValue(const TomlValue&) = default;
TomlValue::TomlValue(TomlValue&&) noexcept = default;
TomlValue& TomlValue::operator=(const TomlValue&) = default;
TomlValue& TomlValue::operator=(TomlValue&&) noexcept = default;
TomlValue::~TomlValue() = default;

TomlValue TomlValue::string(std::string s) {
  TomlValue v;
  v.kind_ = TomlValueKind::String;
  v.text_ = std::move(s);
  return v;
}
TomlValue TomlValue::integer(std::int64_t i) {
  TomlValue v;
  v.kind_ = TomlValueKind::Integer;
  v.int_ = i;
  return v;
}
TomlValue TomlValue::floating(double d) {
  TomlValue v;
  v.kind_ = TomlValueKind::Float;
  v.float_ = d;
  return v;
}
TomlValue TomlValue::boolean(bool b) {
  TomlValue v;
  v.kind_ = TomlValueKind::Boolean;
  v.bool_ = b;
  return v;
}
TomlValue TomlValue::datetime(std::string_view text) {
  if (!valid_datetime(text)) throw std::invalid_argument(fmt::format("not a TOML date-time: {}", text));
  TomlValue v;
  v.kind_ = TomlValueKind::Datetime;
  v.text_ = std::string(text);
  return v;
}
TomlValue TomlValue::array(TomlArray a) {
  TomlValue v;
  v.kind_ = TomlValueKind::Array;
  v.array_ = TomlBox<TomlArray>(std::move(a));
  return v;
}
TomlValue TomlValue::array() { return array(TomlArray{}); }
TomlValue TomlValue::inline_table(TomlTable t) {
  if (!t.is_inline()) t.make_inline();
  t.set_dotted(false);
  TomlValue v;
  v.kind_ = TomlValueKind::InlineTable;
  v.table_ = TomlBox<TomlTable>(std::move(t));
  return v;
}
TomlValue TomlValue::inline_table() { return inline_table(TomlTable::inline_table()); }

const char* TomlValue::kind_name() const {
  switch (kind_) {
    case TomlValueKind::String: return "string";
    case TomlValueKind::Integer: return "integer";
    case TomlValueKind::Float: return "float";
    case TomlValueKind::Boolean: return "boolean";
    case TomlValueKind::Datetime: return "datetime";
    case TomlValueKind::Array: return "array";
    case TomlValueKind::InlineTable: return "inline table";
  }
  return "value";
}

std::optional<std::int64_t> TomlValue::as_integer() const {
  return is_integer() ? std::optional<std::int64_t>(int_) : std::nullopt;
}
std::optional<double> TomlValue::as_float() const { return is_float() ? std::optional<double>(float_) : std::nullopt; }
std::optional<bool> TomlValue::as_boolean() const { return is_boolean() ? std::optional<bool>(bool_) : std::nullopt; }
TomlArray* TomlValue::as_array() const { return is_array() ? array_.get() : nullptr; }
TomlTable* TomlValue::as_inline_table() const { return is_inline_table() ? table_.get() : nullptr; }

namespace {
void clear_table_reprs(TomlTable& t) {
  for (auto& e : t.entries()) {
    if (auto* v = e.item.as_value()) v->clear_repr();
    if (auto* sub = e.item.as_table()) clear_table_reprs(*sub);
    if (auto* a = e.item.as_array_of_tables())
      for (auto& sub : a->tables()) clear_table_reprs(sub);
  }
}
}  // namespace

void TomlValue::clear_repr() {
  raw_.reset();
  if (is_array()) {
    for (auto& v : array_->values()) v.clear_repr();
  } else if (is_inline_table()) {
    clear_table_reprs(*table_);
  }
}

void TomlArray::clear_decor() {
  for (auto& v : values_) v.clear_decor();
  trailing_.reset();
  trailing_comma_ = false;
}

// ---------------------------------------------------------------------------------------------------
// Items

TomlItem::TomlItem() = default;
TomlItem::TomlItem(TomlValue v) : kind_(Kind::Value), value_(std::move(v)) {}
TomlItem::TomlItem(TomlTable t) : kind_(Kind::Table), table_(std::move(t)) {}
TomlItem::TomlItem(TomlArrayOfTables a) : kind_(Kind::ArrayOfTables), aot_(std::move(a)) {}
TomlItem::TomlItem(const TomlItem&) = default;
TomlItem::TomlItem(TomlItem&&) noexcept = default;
TomlItem& TomlItem::operator=(const TomlItem&) = default;
TomlItem& TomlItem::operator=(TomlItem&&) noexcept = default;
TomlItem::~TomlItem() = default;

TomlTable* TomlItem::as_table_like() const {
  if (auto* t = as_table()) return t;
  if (auto* v = as_value()) return v->as_inline_table();
  return nullptr;
}

const char* TomlItem::kind_name() const {
  switch (kind_) {
    case Kind::None: return "none";
    case Kind::Value: return value_->kind_name();
    case Kind::Table: return "table";
    case Kind::ArrayOfTables: return "array of tables";
  }
  return "item";
}

void TomlItem::clear_decor() {
  if (auto* v = as_value()) v->clear_decor();
  if (auto* t = as_table()) t->clear_decor();
  if (auto* a = as_array_of_tables())
    for (auto& t : a->tables()) t.clear_decor();
}

// ---------------------------------------------------------------------------------------------------
// Tables

TomlTable TomlTable::standard() { return TomlTable{}; }
TomlTable TomlTable::inline_table() {
  TomlTable t;
  t.inline_ = true;
  return t;
}

const TomlTable::Entry* TomlTable::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key.name == key) return &e;
  return nullptr;
}
TomlTable::Entry* TomlTable::find(std::string_view key) {
  for (auto& e : entries_)
    if (e.key.name == key) return &e;
  return nullptr;
}
TomlItem* TomlTable::get(std::string_view key) {
  auto* e = find(key);
  return e ? &e->item : nullptr;
}
const TomlItem* TomlTable::get(std::string_view key) const {
  auto* e = find(key);
  return e ? &e->item : nullptr;
}

namespace {

void clear_item_positions(TomlItem& item) {
  if (auto* t = item.as_table()) t->clear_positions();
  if (auto* a = item.as_array_of_tables())
    for (auto& t : a->tables()) t.clear_positions();
  if (auto* v = item.as_value()) {
    if (auto* t = v->as_inline_table()) t->clear_positions();
    if (auto* arr = v->as_array())
      for (auto& e : arr->values())
        if (auto* t = e.as_inline_table()) t->clear_positions();
  }
}

// The item in the form an inline table can hold: tables become inline tables, arrays of tables arrays
// of inline tables. Comments cannot live inside an inline table, so entry decor is reset.
TomlItem to_inline_item(TomlItem item) {
  if (auto* t = item.as_table()) {
    if (t->is_dotted()) {
      t->make_inline();
      return item;
    }
    return TomlItem(TomlValue::inline_table(std::move(*t)));
  }
  if (auto* a = item.as_array_of_tables()) {
    TomlArray arr;
    for (auto& t : a->tables()) arr.push_back(TomlValue::inline_table(std::move(t)));
    return TomlItem(TomlValue::array(std::move(arr)));
  }
  if (auto* v = item.as_value()) {
    // A trailing comment would swallow the rest of the inline table.
    if (v->decor().suffix && v->decor().suffix->find('#') != std::string::npos) v->decor().suffix.reset();
    if (v->decor().prefix && v->decor().prefix->find('\n') != std::string::npos) v->decor().prefix.reset();
  }
  return item;
}

TomlItem& none_item() {
  static thread_local TomlItem none;
  none = TomlItem();
  return none;
}

}  // namespace

TomlItem& TomlTable::set(std::string_view key, TomlItem item) {
  if (item.is_none()) {
    remove(key);
    return none_item();
  }
  clear_item_positions(item);
  if (inline_) {
    item = to_inline_item(std::move(item));
  } else if (TomlTable* t = item.as_table(); t && t->is_inline()) {
    // A table taken out of an inline table: it stays inline, as a value.
    if (t->is_dotted()) {
      t->make_standard();
    } else {
      item = TomlItem(TomlValue::inline_table(std::move(*t)));
    }
  }
  if (auto* e = find(key)) {
    e->item = std::move(item);
    return e->item;
  }
  Entry e;
  e.key.name = std::string(key);
  e.item = std::move(item);
  entries_.push_back(std::move(e));
  return entries_.back().item;
}

TomlItem& TomlTable::insert_if_absent(std::string_view key, TomlItem item) {
  if (auto* e = find(key)) return e->item;
  return set(key, std::move(item));
}

bool TomlTable::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key.name == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

void TomlTable::set_dotted(bool dotted) {
  dotted_ = dotted;
  if (dotted) implicit_ = false;
}

void TomlTable::clear_decor() {
  decor_.clear();
  header_raw_.reset();
  header_names_.clear();
  header_eol_.reset();
  inline_trailing_.reset();
}

void TomlTable::adopt_header_of(const TomlTable& other) {
  decor_ = other.decor_;
  header_raw_ = other.header_raw_;
  header_names_ = other.header_names_;
  header_eol_ = other.header_eol_;
  position_ = other.position_;
  if (other.dotted_) set_dotted(true);
}

void TomlTable::clear_positions() {
  position_.reset();
  for (auto& e : entries_) {
    e.position.reset();
    clear_item_positions(e.item);
  }
}

void TomlTable::make_inline() {
  inline_ = true;
  implicit_ = false;
  header_raw_.reset();
  header_names_.clear();
  header_eol_.reset();
  decor_.clear();
  for (auto& e : entries_) {
    e.key.decor.clear();
    for (auto& k : e.dotted) k.decor.clear();
    e.eol.reset();
    e.item = to_inline_item(std::move(e.item));
  }
}

void TomlTable::make_standard() {
  if (!inline_) return;
  inline_ = false;
  inline_trailing_.reset();
  for (auto& e : entries_) {
    e.key.decor.clear();
    for (auto& k : e.dotted) k.decor.clear();
    if (auto* v = e.item.as_value()) v->decor().clear();
    if (auto* t = e.item.as_table())
      if (t->is_dotted()) t->make_standard();
  }
}

void TomlArrayOfTables::push_back(TomlTable t) {
  t.make_standard();
  t.dotted_ = false;
  tables_.push_back(std::move(t));
}

// ---------------------------------------------------------------------------------------------------
// Parser

class TomlParser {
 public:
  explicit TomlParser(std::string_view text) : s_(text) {}

  TomlDocument parse_document();
  TomlValue parse_single_value();
  // Whether `text` is exactly one key (bare or quoted) that reads as `name`.
  static bool is_key_text(std::string_view text, std::string_view name) {
    try {
      TomlParser p(text);
      KeyPart part = p.simple_key();
      return p.eof() && part.key.name == name;
    } catch (const TomlParseFailure&) {
      return false;
    }
  }

 private:
  struct KeyPart {
    TomlKey key;
    std::size_t offset;
  };

  [[noreturn]] void fail(std::string message, std::size_t at) const {
    TomlParseError e;
    e.message = std::move(message);
    e.offset = std::min(at, s_.size());
    auto lc = toml_line_col(s_, e.offset);
    e.line = lc.line;
    e.column = lc.column;
    throw TomlParseFailure(std::move(e));
  }

  bool eof() const { return i_ >= s_.size(); }
  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }

  std::string_view ws() {
    std::size_t b = i_;
    while (!eof() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    return s_.substr(b, i_ - b);
  }
  // Length of a line end at the cursor (0 when none).
  std::size_t newline_len() const {
    if (peek() == '\n') return 1;
    if (peek() == '\r' && peek(1) == '\n') return 2;
    return 0;
  }
  void comment() {
    if (peek() != '#') return;
    ++i_;
    while (!eof() && !newline_len()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (is_forbidden_control(c)) fail("control character in comment", i_);
      ++i_;
    }
  }
  // Whitespace, line ends and comments (between array elements).
  std::string_view ws_comments_newlines() {
    std::size_t b = i_;
    for (;;) {
      ws();
      if (peek() == '#') comment();
      if (std::size_t n = newline_len()) {
        i_ += n;
        continue;
      }
      break;
    }
    return s_.substr(b, i_ - b);
  }
  // After a key-value or header: whitespace and an optional comment, then a line end or the end.
  std::string_view line_end_decor(std::string& eol, const char* what) {
    std::size_t b = i_;
    ws();
    comment();
    std::string_view decor = s_.substr(b, i_ - b);
    if (eof()) {
      eol.clear();
    } else if (std::size_t n = newline_len()) {
      eol = std::string(s_.substr(i_, n));
      i_ += n;
    } else {
      fail(fmt::format("expected newline after {}", what), i_);
    }
    return decor;
  }

  std::vector<KeyPart> key_path(std::string prefix);
  KeyPart simple_key();
  TomlValue value();
  std::string basic_string(bool multiline);
  std::string literal_string(bool multiline);
  TomlValue array_value();
  TomlValue inline_table_value();
  TomlValue scalar_token();
  void escape(std::string& out);

  void insert_keyval(TomlTable& table, std::vector<KeyPart> keys, TomlValue v, std::optional<std::string> eol);
  TomlTable* open_header(TomlDocument& doc, std::vector<KeyPart> keys, bool array, std::string raw,
                         std::string prefix, std::string suffix, std::string eol);

  // Key lookups while parsing go through an index per table, so a table with many keys reads in linear
  // time. Tables are boxed and keep their address while they can still get keys; a hit is checked
  // against the entry itself.
  TomlTable::Entry* lookup(TomlTable& t, const std::string& name) {
    auto it = index_.find(&t);
    if (it == index_.end()) return nullptr;
    auto hit = it->second.find(name);
    if (hit == it->second.end() || hit->second >= t.entries_.size()) return nullptr;
    TomlTable::Entry& e = t.entries_[hit->second];
    return e.key.name == name ? &e : nullptr;
  }
  TomlTable::Entry& add_entry(TomlTable& t, TomlTable::Entry entry) {
    index_[&t][entry.key.name] = t.entries_.size();
    t.entries_.push_back(std::move(entry));
    return t.entries_.back();
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::int64_t counter_ = 0;
  int depth_ = 0;
  std::unordered_map<const TomlTable*, std::unordered_map<std::string, std::size_t>> index_;
};

TomlParser::KeyPart TomlParser::simple_key() {
  std::size_t b = i_;
  KeyPart part{{}, b};
  char c = peek();
  if (c == '"') {
    if (starts("\"\"\"")) fail("multi-line strings are not allowed as keys", i_);
    part.key.name = basic_string(false);
  } else if (c == '\'') {
    if (starts("'''")) fail("multi-line strings are not allowed as keys", i_);
    part.key.name = literal_string(false);
  } else if (is_bare_key_char(c)) {
    while (!eof() && is_bare_key_char(s_[i_])) ++i_;
    part.key.name = std::string(s_.substr(b, i_ - b));
  } else {
    fail("invalid key", i_);
  }
  part.key.repr = std::string(s_.substr(b, i_ - b));
  return part;
}

std::vector<TomlParser::KeyPart> TomlParser::key_path(std::string prefix) {
  std::vector<KeyPart> parts;
  for (;;) {
    prefix += ws();
    KeyPart part = simple_key();
    part.key.decor.prefix = std::move(prefix);
    part.key.decor.suffix = std::string(ws());
    parts.push_back(std::move(part));
    if (parts.size() > max_key_segments) fail("key has too many parts", parts.back().offset);
    if (peek() != '.') break;
    ++i_;
    prefix.clear();
  }
  return parts;
}

void TomlParser::escape(std::string& out) {
  std::size_t at = i_;
  ++i_;  // backslash
  char c = peek();
  auto hex = [&](int n) {
    std::uint32_t cp = 0;
    for (int k = 0; k < n; ++k) {
      char h = peek();
      if (!is_hex(h)) fail("invalid unicode escape", at);
      cp = cp * 16 + static_cast<std::uint32_t>(text::is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      ++i_;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid unicode scalar value in escape", at);
    text::append_utf8(out, cp);
  };
  switch (c) {
    case 'b': out += '\b'; ++i_; return;
    case 't': out += '\t'; ++i_; return;
    case 'n': out += '\n'; ++i_; return;
    case 'f': out += '\f'; ++i_; return;
    case 'r': out += '\r'; ++i_; return;
    case '"': out += '"'; ++i_; return;
    case '\\': out += '\\'; ++i_; return;
    case 'u': ++i_; hex(4); return;
    case 'U': ++i_; hex(8); return;
    default: fail("invalid escape sequence", at);
  }
}

std::string TomlParser::basic_string(bool multiline) {
  std::size_t open = i_;
  std::string out;
  if (!multiline) {
    ++i_;
    for (;;) {
      if (eof()) fail("unterminated string", open);
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\\') {
        escape(out);
        continue;
      }
      if (c == '\n' || c == '\r') fail("newline in single-line string", i_);
      if (is_forbidden_control(static_cast<unsigned char>(c))) fail("control character in string", i_);
      out += c;
      ++i_;
    }
  }
  i_ += 3;
  if (std::size_t n = newline_len()) i_ += n;
  for (;;) {
    if (eof()) fail("unterminated string", open);
    char c = s_[i_];
    if (c == '"' && starts("\"\"\"")) {
      std::size_t q = 0;
      while (peek(q) == '"') ++q;
      if (q > 5) fail("too many quotes at the end of a multi-line string", i_);
      out.append(q - 3, '"');
      i_ += q;
      return out;
    }
    if (c == '\\') {
      // A backslash at the end of a line trims the line end and the whitespace after it.
      std::size_t k = i_ + 1;
      while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) ++k;
      if (k < s_.size() && (s_[k] == '\n' || (s_[k] == '\r' && k + 1 < s_.size() && s_[k + 1] == '\n'))) {
        i_ = k;
        for (;;) {
          if (std::size_t n = newline_len()) {
            i_ += n;
          } else if (peek() == ' ' || peek() == '\t') {
            ++i_;
          } else {
            break;
          }
        }
        continue;
      }
      escape(out);
      continue;
    }
    if (std::size_t n = newline_len()) {
      out += '\n';
      i_ += n;
      continue;
    }
    if (is_forbidden_control(static_cast<unsigned char>(c))) fail("control character in string", i_);
    out += c;
    ++i_;
  }
}

std::string TomlParser::literal_string(bool multiline) {
  std::size_t open = i_;
  std::string out;
  if (!multiline) {
    ++i_;
    for (;;) {
      if (eof()) fail("unterminated string", open);
      char c = s_[i_];
      if (c == '\'') {
        ++i_;
        return out;
      }
      if (c == '\n' || c == '\r') fail("newline in single-line string", i_);
      if (is_forbidden_control(static_cast<unsigned char>(c))) fail("control character in string", i_);
      out += c;
      ++i_;
    }
  }
  i_ += 3;
  if (std::size_t n = newline_len()) i_ += n;
  for (;;) {
    if (eof()) fail("unterminated string", open);
    char c = s_[i_];
    if (c == '\'' && starts("'''")) {
      std::size_t q = 0;
      while (peek(q) == '\'') ++q;
      if (q > 5) fail("too many quotes at the end of a multi-line string", i_);
      out.append(q - 3, '\'');
      i_ += q;
      return out;
    }
    if (std::size_t n = newline_len()) {
      out += '\n';
      i_ += n;
      continue;
    }
    if (is_forbidden_control(static_cast<unsigned char>(c))) fail("control character in string", i_);
    out += c;
    ++i_;
  }
}

TomlValue TomlParser::value() {
  std::size_t b = i_;
  char c = peek();
  TomlValue v;
  if (c == '"') {
    v = TomlValue::string(basic_string(starts("\"\"\"")));
  } else if (c == '\'') {
    v = TomlValue::string(literal_string(starts("'''")));
  } else if (c == '[') {
    return array_value();
  } else if (c == '{') {
    return inline_table_value();
  } else if (starts("true") && !is_bare_key_char(peek(4))) {
    i_ += 4;
    v = TomlValue::boolean(true);
  } else if (starts("false") && !is_bare_key_char(peek(5))) {
    i_ += 5;
    v = TomlValue::boolean(false);
  } else if (text::is_ascii_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
    return scalar_token();
  } else {
    fail("expected a value", i_);
  }
  v.raw_ = std::string(s_.substr(b, i_ - b));
  return v;
}

TomlValue TomlParser::scalar_token() {
  std::size_t b = i_;
  auto token_char = [](char c) { return is_bare_key_char(c) || c == '+' || c == '.' || c == ':'; };
  while (!eof() && token_char(s_[i_])) ++i_;
  // A date followed by a space and a time is one local or offset date-time.
  if (i_ - b == 10 && s_[b + 4] == '-' && peek() == ' ' && text::is_ascii_digit(peek(1)) && text::is_ascii_digit(peek(2)) && peek(3) == ':') {
    ++i_;
    while (!eof() && token_char(s_[i_])) ++i_;
  }
  std::string_view t = s_.substr(b, i_ - b);
  TomlValue v;
  v.raw_ = std::string(t);
  auto bad = [&](const char* what) { fail(what, b); };

  std::string_view unsigned_t = t;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    unsigned_t = t.substr(1);
  }
  if (unsigned_t == "inf" || unsigned_t == "nan") {
    v.kind_ = TomlValueKind::Float;
    double d = unsigned_t == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    v.float_ = negative ? -d : d;
    return v;
  }
  if ((t.size() >= 10 && t[4] == '-') || (t.size() >= 8 && t[2] == ':')) {
    if (!valid_datetime(t)) bad("invalid date-time");
    v.kind_ = TomlValueKind::Datetime;
    v.text_ = std::string(t);
    return v;
  }

  // Digits with single underscores between them; returns the digits alone.
  auto digits = [&](std::string_view d, bool (*ok)(char)) -> std::string {
    std::string out;
    if (d.empty()) bad("invalid number");
    for (std::size_t k = 0; k < d.size(); ++k) {
      if (d[k] == '_') {
        if (k == 0 || k + 1 == d.size() || !ok(d[k - 1]) || !ok(d[k + 1])) bad("invalid underscore in number");
        continue;
      }
      if (!ok(d[k])) bad("invalid number");
      out += d[k];
    }
    return out;
  };

  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    int base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    auto ok = base == 16 ? +[](char c) { return is_hex(c); }
              : base == 8 ? +[](char c) { return c >= '0' && c <= '7'; }
                          : +[](char c) { return c == '0' || c == '1'; };
    std::string d = digits(t.substr(2), ok);
    std::int64_t n = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), n, base);
    if (r.ec == std::errc::result_out_of_range) bad("integer out of range");
    if (r.ec != std::errc() || r.ptr != d.data() + d.size()) bad("invalid number");
    v.kind_ = TomlValueKind::Integer;
    v.int_ = n;
    return v;
  }

  // Decimal integer or float: integer part without leading zeros, then an optional fraction and exponent.
  std::size_t int_end = 0;
  while (int_end < unsigned_t.size() && (text::is_ascii_digit(unsigned_t[int_end]) || unsigned_t[int_end] == '_')) ++int_end;
  std::string int_digits = digits(unsigned_t.substr(0, int_end), text::is_ascii_digit);
  if (int_digits.size() > 1 && int_digits[0] == '0') bad("leading zeros are not allowed");
  std::string_view rest = unsigned_t.substr(int_end);
  if (rest.empty()) {
    std::string d = (negative ? "-" : "") + int_digits;
    std::int64_t n = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), n);
    if (r.ec == std::errc::result_out_of_range) bad("integer out of range");
    if (r.ec != std::errc() || r.ptr != d.data() + d.size()) bad("invalid number");
    v.kind_ = TomlValueKind::Integer;
    v.int_ = n;
    return v;
  }
  std::string clean = (negative ? "-" : "") + int_digits;
  if (rest[0] == '.') {
    std::size_t k = 1;
    while (k < rest.size() && (text::is_ascii_digit(rest[k]) || rest[k] == '_')) ++k;
    clean += '.';
    clean += digits(rest.substr(1, k - 1), text::is_ascii_digit);
    rest = rest.substr(k);
  }
  if (!rest.empty()) {
    if (rest[0] != 'e' && rest[0] != 'E') bad("invalid number");
    clean += 'e';
    rest = rest.substr(1);
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      clean += rest[0];
      rest = rest.substr(1);
    }
    clean += digits(rest, text::is_ascii_digit);
  }
  double d = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    bool tiny = clean.find("e-") != std::string::npos;
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) d = -d;
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    bad("invalid number");
  }
  v.kind_ = TomlValueKind::Float;
  v.float_ = d;
  return v;
}

TomlValue TomlParser::array_value() {
  std::size_t open = i_;
  if (++depth_ > max_value_depth) fail("values are nested too deeply", open);
  ++i_;
  TomlArray arr;
  for (;;) {
    std::string pre(ws_comments_newlines());
    if (peek() == ']') {
      ++i_;
      arr.trailing_comma_ = !arr.values_.empty();
      arr.trailing_ = std::move(pre);
      break;
    }
    if (eof()) fail("unterminated array", open);
    TomlValue v = value();
    v.decor_.prefix = std::move(pre);
    std::string suffix(ws_comments_newlines());
    if (peek() == ',') {
      ++i_;
      v.decor_.suffix = std::move(suffix);
      arr.values_.push_back(std::move(v));
      continue;
    }
    if (peek() == ']') {
      // The text before `]` belongs to the array, so an element appended later goes before it.
      ++i_;
      v.decor_.suffix = std::string();
      arr.values_.push_back(std::move(v));
      arr.trailing_comma_ = false;
      arr.trailing_ = std::move(suffix);
      break;
    }
    if (eof()) fail("unterminated array", open);
    fail("expected `,` or `]`", i_);
  }
  --depth_;
  return TomlValue::array(std::move(arr));
}

TomlValue TomlParser::inline_table_value() {
  std::size_t open = i_;
  if (++depth_ > max_value_depth) fail("values are nested too deeply", open);
  ++i_;
  TomlTable table = TomlTable::inline_table();
  std::string pre(ws());
  if (peek() == '}') {
    ++i_;
    table.inline_trailing_ = std::move(pre);
  } else {
    for (;;) {
      if (eof()) fail("unterminated inline table", open);
      auto keys = key_path(std::move(pre));
      if (peek() != '=') fail("expected `=`", i_);
      ++i_;
      std::string vpre(ws());
      if (eof() || newline_len()) fail("expected a value", i_);
      TomlValue v = value();
      v.decor_.prefix = std::move(vpre);
      std::string suffix(ws());
      if (peek() == ',') {
        ++i_;
        v.decor_.suffix = std::move(suffix);
        insert_keyval(table, std::move(keys), std::move(v), std::nullopt);
        pre = std::string(ws());
        if (peek() == '}') fail("trailing comma in inline table", i_);
        continue;
      }
      if (peek() == '}') {
        // The text before `}` belongs to the table, so a key appended later goes before it.
        ++i_;
        v.decor_.suffix = std::string();
        insert_keyval(table, std::move(keys), std::move(v), std::nullopt);
        table.inline_trailing_ = std::move(suffix);
        break;
      }
      if (eof()) fail("unterminated inline table", open);
      fail("expected `,` or `}`", i_);
    }
  }
  --depth_;
  TomlValue v;
  v.kind_ = TomlValueKind::InlineTable;
  v.table_ = TomlBox<TomlTable>(std::move(table));
  return v;
}

void TomlParser::insert_keyval(TomlTable& table, std::vector<KeyPart> keys, TomlValue v,
                               std::optional<std::string> eol) {
  TomlTable* cur = &table;
  std::vector<TomlKey> dotted;
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    const TomlKey& key = keys[k].key;
    TomlTable::Entry* e = lookup(*cur, key.name);
    if (!e) {
      TomlTable sub;
      sub.inline_ = table.inline_;
      sub.dotted_ = true;
      TomlTable::Entry entry;
      entry.key.name = key.name;
      entry.key.repr = key.repr;
      entry.item = TomlItem(std::move(sub));
      e = &add_entry(*cur, std::move(entry));
    } else if (auto* t = e->item.as_table(); t && (t->dotted_ || (t->implicit_ && !t->inline_))) {
      // A table that only exists through headers below it may still get keys by dotted keys.
      t->dotted_ = true;
      t->implicit_ = false;
    } else {
      fail(fmt::format("duplicate key `{}`", key.name), keys[k].offset);
    }
    cur = e->item.as_table();
    dotted.push_back(key);
  }
  const KeyPart& last = keys.back();
  if (lookup(*cur, last.key.name)) fail(fmt::format("duplicate key `{}`", last.key.name), last.offset);
  TomlTable::Entry entry;
  entry.key = last.key;
  entry.item = TomlItem(std::move(v));
  entry.dotted = std::move(dotted);
  entry.eol = std::move(eol);
  entry.position = counter_++;
  add_entry(*cur, std::move(entry));
}

TomlTable* TomlParser::open_header(TomlDocument& doc, std::vector<KeyPart> keys, bool array, std::string raw,
                                   std::string prefix, std::string suffix, std::string eol) {
  std::vector<std::string> names;
  for (auto& k : keys) names.push_back(k.key.name);
  std::string path_text = join_path(names);
  TomlTable* cur = &doc.root_;
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    const TomlKey& key = keys[k].key;
    TomlTable::Entry* e = lookup(*cur, key.name);
    if (!e) {
      TomlTable sub;
      sub.implicit_ = true;
      sub.position_ = counter_;
      TomlTable::Entry entry;
      entry.key.name = key.name;
      entry.key.repr = key.repr;
      entry.item = TomlItem(std::move(sub));
      cur = add_entry(*cur, std::move(entry)).item.as_table();
    } else if (auto* t = e->item.as_table()) {
      cur = t;
    } else if (auto* a = e->item.as_array_of_tables()) {
      cur = &a->tables().back();
    } else {
      fail(fmt::format("key `{}` is not a table", key.name), keys[k].offset);
    }
  }
  const KeyPart& last = keys.back();
  auto fill = [&](TomlTable& t) {
    t.implicit_ = false;
    t.decor_.prefix = std::move(prefix);
    t.decor_.suffix = std::move(suffix);
    t.header_raw_ = std::move(raw);
    t.header_names_ = names;
    t.header_eol_ = std::move(eol);
    t.position_ = counter_++;
  };
  TomlTable::Entry* e = lookup(*cur, last.key.name);
  if (!array) {
    if (!e) {
      TomlTable t;
      fill(t);
      TomlTable::Entry entry;
      entry.key.name = last.key.name;
      entry.key.repr = last.key.repr;
      entry.item = TomlItem(std::move(t));
      return add_entry(*cur, std::move(entry)).item.as_table();
    }
    auto* t = e->item.as_table();
    if (t && t->implicit_ && !t->dotted_) {
      fill(*t);
      return t;
    }
    if (e->item.is_value() && !e->item.as_value()->is_inline_table())
      fail(fmt::format("duplicate key `{}`", last.key.name), last.offset);
    fail(fmt::format("redefinition of table `{}`", path_text), last.offset);
  }
  TomlTable t;
  fill(t);
  if (!e) {
    TomlArrayOfTables aot;
    aot.tables().push_back(std::move(t));
    TomlTable::Entry entry;
    entry.key.name = last.key.name;
    entry.key.repr = last.key.repr;
    entry.item = TomlItem(std::move(aot));
    return &add_entry(*cur, std::move(entry)).item.as_array_of_tables()->tables().back();
  }
  if (auto* a = e->item.as_array_of_tables()) {
    a->tables().push_back(std::move(t));
    return &a->tables().back();
  }
  if (e->item.is_value() && !e->item.as_value()->is_inline_table())
    fail(fmt::format("duplicate key `{}`", last.key.name), last.offset);
  fail(fmt::format("redefinition of table `{}`", path_text), last.offset);
}

TomlDocument TomlParser::parse_document() {
  TomlDocument doc;
  // Every byte must be UTF-8 before anything else is read.
  for (std::size_t k = 0; k < s_.size();) {
    if (static_cast<unsigned char>(s_[k]) < 0x80) {
      ++k;
      continue;
    }
    std::size_t n = text::utf8_sequence_length(s_, k);
    if (!n) fail("invalid UTF-8", k);
    k += n;
  }
  if (starts("\xEF\xBB\xBF")) {
    doc.bom_ = true;
    i_ = 3;
  }
  for (std::size_t k = i_; k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      doc.newline_ = k > 0 && s_[k - 1] == '\r' ? "\r\n" : "\n";
      break;
    }
  }
  TomlTable* current = &doc.root_;
  std::string pending;
  while (!eof()) {
    std::size_t line_start = i_;
    ws();
    comment();
    if (std::size_t n = newline_len()) {
      i_ += n;
      pending += s_.substr(line_start, i_ - line_start);
      continue;
    }
    if (eof()) {
      pending += s_.substr(line_start, i_ - line_start);
      break;
    }
    if (peek() == '[') {
      pending += s_.substr(line_start, i_ - line_start);
      bool array = starts("[[");
      i_ += array ? 2 : 1;
      std::size_t raw_start = i_;
      auto keys = key_path({});
      std::string raw(s_.substr(raw_start, i_ - raw_start));
      if (array ? !starts("]]") : peek() != ']') fail(array ? "expected `]]`" : "expected `]`", i_);
      i_ += array ? 2 : 1;
      std::string eol;
      std::string suffix(line_end_decor(eol, "table header"));
      current = open_header(doc, std::move(keys), array, std::move(raw), std::move(pending), std::move(suffix),
                            std::move(eol));
      pending.clear();
      continue;
    }
    std::string prefix = std::move(pending);
    pending.clear();
    prefix += s_.substr(line_start, i_ - line_start);
    // key_path adds the whitespace it meets; the line's indentation was already consumed.
    auto keys = key_path(std::move(prefix));
    if (peek() != '=') fail("expected `=`", i_);
    ++i_;
    std::string vpre(ws());
    if (eof() || newline_len() || peek() == '#') fail("expected a value", i_);
    TomlValue v = value();
    v.decor_.prefix = std::move(vpre);
    std::string eol;
    v.decor_.suffix = std::string(line_end_decor(eol, "value"));
    insert_keyval(*current, std::move(keys), std::move(v), std::move(eol));
  }
  // In a text without any key or table, the comments are the file's opening lines: new content goes
  // after them.
  if (doc.root_.empty()) {
    doc.preamble_ = std::move(pending);
  } else {
    doc.trailing_ = std::move(pending);
  }
  return doc;
}

TomlValue TomlParser::parse_single_value() {
  if (!text::is_valid_utf8(s_)) fail("invalid UTF-8", 0);
  ws();
  if (eof()) fail("expected a value", i_);
  TomlValue v = value();
  ws();
  if (!eof()) fail("unexpected text after the value", i_);
  return v;
}

std::string TomlKey::text() const {
  if (repr && TomlParser::is_key_text(*repr, name)) return *repr;
  return toml_key_text(name);
}

TomlDocument::TomlDocument() = default;

TomlDocument TomlDocument::parse(std::string_view text) { return TomlParser(text).parse_document(); }

TomlDocument parse_toml_text(std::string_view text, std::string path_text) {
  try {
    return TomlDocument::parse(text);
  } catch (const TomlParseFailure& f) {
    throw AppError::toml(std::move(path_text), SourceError::from_text(f.error().display()));
  }
}

TomlValue parse_toml_value(std::string_view text) { return TomlParser(text).parse_single_value(); }

// ---------------------------------------------------------------------------------------------------
// Rendering

namespace {

// The decor a caller may have changed is checked before it is printed, so that no decor text can add
// keys or tables, or hide the text after it in a comment; decor that does not fit its place prints the
// default layout instead.
enum class DecorKind {
  Spaces,  // spaces and tabs only
  Tail,    // spaces and tabs, then an optional comment, up to the line end
  Lines,   // whole lines of spaces and comments, then spaces and tabs
};

bool comment_ok(std::string_view c) {
  for (char ch : c)
    if (is_forbidden_control(static_cast<unsigned char>(ch))) return false;
  return true;
}

bool decor_ok(std::string_view d, DecorKind kind) {
  auto spaces = [](std::string_view t) { return t.find_first_not_of(" \t") == std::string_view::npos; };
  auto tail = [&](std::string_view t) {
    std::size_t hash = t.find('#');
    if (hash == std::string_view::npos) return spaces(t);
    return spaces(t.substr(0, hash)) && comment_ok(t.substr(hash + 1));
  };
  switch (kind) {
    case DecorKind::Spaces: return spaces(d);
    case DecorKind::Tail: return tail(d);
    case DecorKind::Lines: {
      std::size_t begin = 0;
      for (;;) {
        std::size_t lf = d.find('\n', begin);
        if (lf == std::string_view::npos) return spaces(d.substr(begin));
        std::string_view line = d.substr(begin, lf - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!tail(line)) return false;
        begin = lf + 1;
      }
    }
  }
  return false;
}

const char* decor_or(const std::optional<std::string>& d, DecorKind kind, const char* fallback) {
  return d && decor_ok(*d, kind) ? d->c_str() : fallback;
}

}  // namespace

struct TomlRender {
  std::string& out;
  const std::string& nl;
  std::size_t start = 0;  // where the document's content begins (after a byte-order mark)

  struct Leaf {
    const TomlTable::Entry* entry;
    std::vector<const TomlTable::Entry*> chain;  // the dotted tables on the way
    std::int64_t key;
  };

  static void collect_leaves(const TomlTable& t, std::vector<const TomlTable::Entry*>& chain, std::int64_t& running,
                             std::vector<Leaf>& leaves, bool in_inline) {
    for (const auto& e : t.entries_) {
      const TomlTable* sub = e.item.as_table();
      if (sub && sub->dotted_) {
        chain.push_back(&e);
        collect_leaves(*sub, chain, running, leaves, in_inline);
        chain.pop_back();
        continue;
      }
      // In a standard body, tables and arrays of tables print under headers of their own.
      if (!in_inline && !e.item.is_value()) continue;
      if (e.item.is_none()) continue;
      std::int64_t key = e.position ? *e.position : running;
      running = std::max(running, key);
      leaves.push_back({&e, chain, key});
    }
  }

  static std::vector<Leaf> leaves_of(const TomlTable& t, bool in_inline) {
    std::vector<Leaf> leaves;
    std::vector<const TomlTable::Entry*> chain;
    std::int64_t running = std::numeric_limits<std::int64_t>::min();
    collect_leaves(t, chain, running, leaves, in_inline);
    std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) { return a.key < b.key; });
    return leaves;
  }

  void ensure_line_start() {
    if (out.size() > start && out.back() != '\n') out += nl;
  }

  // The keys of a leaf's line: the dotted keys as written when they still match the tables on the way.
  void write_line_keys(const Leaf& leaf, bool in_inline) {
    const auto& e = *leaf.entry;
    bool as_written = e.dotted.size() == leaf.chain.size();
    for (std::size_t k = 0; as_written && k < leaf.chain.size(); ++k)
      as_written = e.dotted[k].name == leaf.chain[k]->key.name;
    std::size_t n = leaf.chain.size() + 1;
    for (std::size_t k = 0; k < n; ++k) {
      TomlKey generated;
      const TomlKey* key;
      if (k + 1 == n) {
        key = &e.key;
      } else if (as_written) {
        key = &e.dotted[k];
      } else {
        generated.name = leaf.chain[k]->key.name;
        generated.repr = leaf.chain[k]->key.repr;
        key = &generated;
      }
      if (k) out += '.';
      const char* default_prefix = (k == 0 && in_inline) ? " " : "";
      // Only the first key of a body line may carry the comment lines above it.
      DecorKind prefix_kind = (k == 0 && !in_inline) ? DecorKind::Lines : DecorKind::Spaces;
      out += decor_or(key->decor.prefix, prefix_kind, default_prefix);
      out += key_text(*key);
      out += decor_or(key->decor.suffix, DecorKind::Spaces, k + 1 == n ? " " : "");
    }
    out += '=';
  }

  // A key's text as written, when that text still reads as the key's name.
  static std::string key_text(const TomlKey& key) { return key.text(); }

  enum class Place { Body, ArrayElement, Inline };

  void write_value(const TomlValue& v, const char* default_prefix, const char* default_suffix, Place place) {
    DecorKind before = place == Place::ArrayElement ? DecorKind::Lines : DecorKind::Spaces;
    DecorKind after = place == Place::ArrayElement ? DecorKind::Lines
                      : place == Place::Body        ? DecorKind::Tail
                                                    : DecorKind::Spaces;
    out += decor_or(v.decor_.prefix, before, default_prefix);
    write_repr(v);
    out += decor_or(v.decor_.suffix, after, default_suffix);
  }

  void write_repr(const TomlValue& v) {
    if (v.raw_) {
      out += *v.raw_;
      return;
    }
    switch (v.kind_) {
      case TomlValueKind::String: out += toml_quote(v.text_); break;
      case TomlValueKind::Integer: out += std::to_string(v.int_); break;
      case TomlValueKind::Float: out += canonical_float(v.float_); break;
      case TomlValueKind::Boolean: out += v.bool_ ? "true" : "false"; break;
      case TomlValueKind::Datetime: out += v.text_; break;
      case TomlValueKind::Array: write_array(*v.array_); break;
      case TomlValueKind::InlineTable: write_inline(*v.table_); break;
    }
  }

  void write_array(const TomlArray& a) {
    out += '[';
    for (std::size_t k = 0; k < a.values_.size(); ++k) {
      if (k) out += ',';
      // A new element of a multi-line array goes on a line of its own, indented like the one before.
      std::string prefix;
      if (k) {
        const auto& before = a.values_[k - 1].decor_.prefix;
        std::size_t line_end = before ? before->rfind('\n') : std::string::npos;
        prefix = line_end == std::string::npos ? " " : nl + before->substr(line_end + 1);
      }
      write_value(a.values_[k], prefix.c_str(), "", Place::ArrayElement);
    }
    if (a.trailing_comma_ && !a.values_.empty()) out += ',';
    out += decor_or(a.trailing_, DecorKind::Lines, "");
    out += ']';
  }

  void write_inline(const TomlTable& t) {
    out += '{';
    auto leaves = leaves_of(t, true);
    for (std::size_t k = 0; k < leaves.size(); ++k) {
      if (k) out += ',';
      write_line_keys(leaves[k], true);
      const TomlItem& item = leaves[k].entry->item;
      const char* suffix = "";
      if (const TomlValue* v = item.as_value()) {
        write_value(*v, " ", suffix, Place::Inline);
      } else if (const TomlTable* sub = item.as_table()) {
        // A standard table that reached an inline table without conversion still prints inline.
        out += ' ';
        write_inline(*sub);
        out += suffix;
      } else if (const TomlArrayOfTables* aot = item.as_array_of_tables()) {
        out += " [";
        for (std::size_t j = 0; j < aot->size(); ++j) {
          if (j) out += ", ";
          write_inline((*aot)[j]);
        }
        out += ']';
        out += suffix;
      }
    }
    out += decor_or(t.inline_trailing_, DecorKind::Spaces, leaves.empty() ? "" : " ");
    out += '}';
  }

  void write_body(const TomlTable& t) {
    for (const Leaf& leaf : leaves_of(t, false)) {
      ensure_line_start();
      write_line_keys(leaf, false);
      write_value(*leaf.entry->item.as_value(), " ", "", Place::Body);
      write_eol(leaf.entry->eol);
    }
  }

  void write_eol(const std::optional<std::string>& eol) {
    bool ok = eol && (*eol == "\n" || *eol == "\r\n" || eol->empty());
    out += ok ? *eol : nl;
  }

  struct Header {
    const TomlTable* table;
    std::vector<const TomlKey*> path;
    bool array;
    std::int64_t key;
  };

  // Collects the tables that print under headers, depth first; a table without a source position sorts
  // after what came before it within its parent.
  static std::int64_t collect_headers(const TomlTable& t, std::vector<const TomlKey*>& path, std::int64_t running,
                                      std::vector<Header>& headers) {
    for (const auto& e : t.entries_) {
      if (const TomlTable* sub = e.item.as_table()) {
        if (sub->inline_) continue;
        path.push_back(&e.key);
        if (sub->dotted_) {
          running = std::max(running, collect_headers(*sub, path, running, headers));
        } else {
          std::int64_t key = sub->position_ ? *sub->position_ : running;
          running = std::max(running, key);
          headers.push_back({sub, path, false, key});
          running = std::max(running, collect_headers(*sub, path, key, headers));
        }
        path.pop_back();
      } else if (const TomlArrayOfTables* aot = e.item.as_array_of_tables()) {
        path.push_back(&e.key);
        // Elements keep their order, and each one's sub-tables stay before the next element, whatever
        // positions they carry.
        std::int64_t previous = std::numeric_limits<std::int64_t>::min();
        for (const TomlTable& elem : aot->tables()) {
          std::int64_t key = elem.position_ ? std::max(*elem.position_, previous) : std::max(running, previous);
          running = std::max(running, key);
          headers.push_back({&elem, path, true, key});
          previous = std::max(key, collect_headers(elem, path, key, headers));
          running = std::max(running, previous);
        }
        path.pop_back();
      }
    }
    return running;
  }

  void write_header(const Header& h) {
    bool has_body = !leaves_of(*h.table, false).empty();
    if (!h.array && h.table->implicit_ && !has_body) return;
    ensure_line_start();
    const TomlTable& t = *h.table;
    out += decor_or(t.decor_.prefix, DecorKind::Lines, out.size() == start ? "" : nl.c_str());
    out += h.array ? "[[" : "[";
    bool raw_matches = t.header_raw_ && t.header_names_.size() == h.path.size();
    for (std::size_t k = 0; raw_matches && k < h.path.size(); ++k) raw_matches = t.header_names_[k] == h.path[k]->name;
    if (raw_matches) {
      out += *t.header_raw_;
    } else {
      for (std::size_t k = 0; k < h.path.size(); ++k) {
        if (k) out += '.';
        out += key_text(*h.path[k]);
      }
    }
    out += h.array ? "]]" : "]";
    out += decor_or(t.decor_.suffix, DecorKind::Tail, "");
    write_eol(t.header_eol_);
    write_body(t);
  }
};

std::string TomlValue::repr() const {
  std::string out;
  static const std::string nl = "\n";
  TomlRender r{out, nl};
  r.write_repr(*this);
  return out;
}

std::string TomlDocument::render() const {
  std::string out;
  if (bom_) out += "\xEF\xBB\xBF";
  TomlRender r{out, newline_, out.size()};
  out += preamble_;
  r.write_body(root_);
  std::vector<TomlRender::Header> headers;
  std::vector<const TomlKey*> path;
  TomlRender::collect_headers(root_, path, std::numeric_limits<std::int64_t>::min(), headers);
  std::stable_sort(headers.begin(), headers.end(),
                   [](const TomlRender::Header& a, const TomlRender::Header& b) { return a.key < b.key; });
  for (const auto& h : headers) r.write_header(h);
  if (!trailing_.empty()) r.ensure_line_start();
  out += trailing_;
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Equality and JSON views

namespace {

bool values_equal(const TomlValue& a, const TomlValue& b);

bool tables_equal(const TomlTable& a, const TomlTable& b) {
  if (a.size() != b.size()) return false;
  for (const auto& e : a.entries()) {
    const TomlItem* other = b.get(e.key.name);
    if (!other || !toml_value_equals(e.item, *other)) return false;
  }
  return true;
}

bool values_equal(const TomlValue& a, const TomlValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case TomlValueKind::String: return *a.as_string() == *b.as_string();
    case TomlValueKind::Integer: return *a.as_integer() == *b.as_integer();
    case TomlValueKind::Float: {
      double x = *a.as_float(), y = *b.as_float();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case TomlValueKind::Boolean: return *a.as_boolean() == *b.as_boolean();
    case TomlValueKind::Datetime: return *a.as_datetime() == *b.as_datetime();
    case TomlValueKind::Array: {
      const auto& x = a.as_array()->values();
      const auto& y = b.as_array()->values();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (!values_equal(x[k], y[k])) return false;
      return true;
    }
    case TomlValueKind::InlineTable: return tables_equal(*a.as_inline_table(), *b.as_inline_table());
  }
  return false;
}

}  // namespace

bool toml_value_equals(const TomlItem& a, const TomlItem& b) {
  // A standard table and an inline table holding the same keys are the same plain table.
  const TomlTable* ta = a.as_table_like();
  const TomlTable* tb = b.as_table_like();
  if (ta || tb) return ta && tb && tables_equal(*ta, *tb);
  if (a.is_value() && b.is_value()) return values_equal(*a.as_value(), *b.as_value());
  if (a.is_array_of_tables() && b.is_array_of_tables()) {
    const auto& x = a.as_array_of_tables()->tables();
    const auto& y = b.as_array_of_tables()->tables();
    if (x.size() != y.size()) return false;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (!tables_equal(x[k], y[k])) return false;
    return true;
  }
  return a.is_none() && b.is_none();
}

namespace {

boost::json::value value_to_json(const TomlValue& v) {
  switch (v.kind()) {
    case TomlValueKind::String: return boost::json::value(*v.as_string());
    case TomlValueKind::Integer: return boost::json::value(*v.as_integer());
    case TomlValueKind::Float: {
      double d = *v.as_float();
      if (!std::isfinite(d)) return boost::json::value(nullptr);
      return boost::json::value(d);
    }
    case TomlValueKind::Boolean: return boost::json::value(*v.as_boolean());
    case TomlValueKind::Datetime: return boost::json::value(*v.as_datetime());
    case TomlValueKind::Array: {
      boost::json::array arr;
      for (const auto& e : v.as_array()->values()) arr.push_back(value_to_json(e));
      return arr;
    }
    case TomlValueKind::InlineTable: return toml_to_json(*v.as_inline_table());
  }
  return nullptr;
}

}  // namespace

boost::json::value toml_to_json(const TomlTable& table) {
  boost::json::object obj;
  for (const auto& e : table.entries()) obj[e.key.name] = toml_to_json(e.item);
  return obj;
}

boost::json::value toml_to_json(const TomlItem& item) {
  if (auto* v = item.as_value()) return value_to_json(*v);
  if (auto* t = item.as_table()) return toml_to_json(*t);
  if (auto* a = item.as_array_of_tables()) {
    boost::json::array arr;
    for (const auto& t : a->tables()) arr.push_back(toml_to_json(t));
    return arr;
  }
  return nullptr;
}

std::optional<TomlValue> toml_value_from_json(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return std::nullopt;
    case boost::json::kind::bool_: return TomlValue::boolean(v.get_bool());
    case boost::json::kind::int64: return TomlValue::integer(v.get_int64());
    case boost::json::kind::uint64: {
      std::uint64_t u = v.get_uint64();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return TomlValue::floating(static_cast<double>(u));
      return TomlValue::integer(static_cast<std::int64_t>(u));
    }
    case boost::json::kind::double_: return TomlValue::floating(v.get_double());
    case boost::json::kind::string: return TomlValue::string(std::string(v.get_string()));
    case boost::json::kind::array: {
      TomlArray arr;
      for (const auto& e : v.get_array()) {
        auto tv = toml_value_from_json(e);
        if (!tv) return std::nullopt;
        arr.push_back(std::move(*tv));
      }
      return TomlValue::array(std::move(arr));
    }
    case boost::json::kind::object: {
      TomlTable t = TomlTable::inline_table();
      for (const auto& m : v.get_object()) {
        if (m.value().is_null()) continue;
        auto tv = toml_value_from_json(m.value());
        if (!tv) return std::nullopt;
        t.set(m.key(), TomlItem(std::move(*tv)));
      }
      return TomlValue::inline_table(std::move(t));
    }
  }
  return std::nullopt;
}

std::optional<TomlItem> toml_item_from_json(const boost::json::value& v) {
  if (!v.is_object()) {
    auto tv = toml_value_from_json(v);
    if (!tv) return std::nullopt;
    return TomlItem(std::move(*tv));
  }
  TomlTable t = TomlTable::standard();
  for (const auto& m : v.get_object()) {
    if (m.value().is_null()) continue;
    auto item = toml_item_from_json(m.value());
    if (!item) return std::nullopt;
    t.set(m.key(), std::move(*item));
  }
  return TomlItem(std::move(t));
}

}  // namespace vellmar::formats
