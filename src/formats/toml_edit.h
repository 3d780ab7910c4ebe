// Format-preserving TOML 1.0 documents: a lossless syntax tree of the tools' own config.toml files.
//
// Every byte of a parsed text belongs to a node or to the decor around it, so rendering an untouched
// document gives the input back exactly: comments, blank lines, spacing, CRLF, key and table order, quote
// styles, number and date spellings, inline, dotted, implicit and array tables.
//
// Model
// - A `TomlTable` holds ordered entries (key + item). It is a standard table (printed with a `[header]`),
//   an implicit standard table (no header of its own while it holds only sub-tables), a dotted table (made
//   by dotted keys like `a.b = 1` inside another table's body) or an inline table (`{ ... }`, a value).
// - A `TomlItem` is nothing, a value, a standard table or an array of tables.
// - A `TomlValue` is a string, integer, float, boolean, date-time, array or inline table. A parsed value
//   keeps its source text; a value built by the constructors has none and prints in canonical form.
//   Values are only ever built through these constructors (or parsed), which quote and escape: no caller
//   writes TOML text by pasting strings together.
// - Decor: the text before and after a key, a value or a table header (whitespace, comments and the
//   comment lines above a line). An absent decor prints the default layout.
// - Order: parsed lines and headers carry their source position; rendering sorts by it, so interleaved
//   dotted keys and `[a.b]` before `[a]` come back as written. Items added by edits have no position and
//   print after the existing content of their table.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::formats {

// A heap box with value semantics (deep copy), for the recursive parts of the tree.
template <class T>
class TomlBox {
 public:
  TomlBox() = default;
  explicit TomlBox(T value) : p_(std::make_unique<T>(std::move(value))) {}
  TomlBox(const TomlBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  TomlBox(TomlBox&&) noexcept = default;
  TomlBox& operator=(const TomlBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  TomlBox& operator=(TomlBox&&) noexcept = default;
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  std::unique_ptr<T> p_;
};

// A TOML syntax or semantic error with its 1-based line and column (column in characters).
struct TomlParseError {
  std::string message;  // e.g. "duplicate key `model`"
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t offset = 0;  // byte offset of the error span's start
  // "{message} at line {line}, column {column}"
  std::string display() const;
};

class TomlParseFailure : public std::exception {
 public:
  explicit TomlParseFailure(TomlParseError error) : error_(std::move(error)), text_(error_.display()) {}
  const TomlParseError& error() const { return error_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  TomlParseError error_;
  std::string text_;
};

// Line and column (both from 1; the column counts characters) of a byte offset in a text.
struct TomlLineCol {
  std::size_t line;
  std::size_t column;
};
TomlLineCol toml_line_col(std::string_view text, std::size_t offset);

struct TomlDecor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  void clear() {
    prefix.reset();
    suffix.reset();
  }
};

struct TomlKey {
  std::string name;                 // the decoded key
  std::optional<std::string> repr;  // as written (bare or quoted); none prints the canonical form
  TomlDecor decor;                  // whitespace (and, before a line's first key, comment lines) around it
  // The text of the key alone: its source text when that still reads as the name, else bare when
  // possible, else a basic string.
  std::string text() const;
};

// The canonical text of a key: bare when it is made of A-Z a-z 0-9 _ -, else a quoted basic string.
std::string toml_key_text(std::string_view name);
// A basic string literal with `"`, `\` and control characters escaped.
std::string toml_quote(std::string_view s);

class TomlArray;
class TomlTable;
class TomlArrayOfTables;

enum class TomlValueKind { String, Integer, Float, Boolean, Datetime, Array, InlineTable };

class TomlValue {
 public:
  static TomlValue string(std::string s);
  static TomlValue integer(std::int64_t i);
  static TomlValue floating(double d);
  static TomlValue boolean(bool b);
  // A date-time, local date-time, local date or local time in TOML's RFC 3339 form; throws
  // std::invalid_argument when the text is not one.
  static TomlValue datetime(std::string_view text);
  static TomlValue array(TomlArray a);
  static TomlValue array();
  static TomlValue inline_table(TomlTable t);
  static TomlValue inline_table();

  TomlValue(const TomlValue&);
  TomlValue(TomlValue&&) noexcept;
  TomlValue& operator=(const TomlValue&);
  TomlValue& operator=(TomlValue&&) noexcept;
  ~TomlValue();

  TomlValueKind kind() const { return kind_; }
  bool is_string() const { return kind_ == TomlValueKind::String; }
  bool is_integer() const { return kind_ == TomlValueKind::Integer; }
  bool is_float() const { return kind_ == TomlValueKind::Float; }
  bool is_boolean() const { return kind_ == TomlValueKind::Boolean; }
  bool is_datetime() const { return kind_ == TomlValueKind::Datetime; }
  bool is_array() const { return kind_ == TomlValueKind::Array; }
  bool is_inline_table() const { return kind_ == TomlValueKind::InlineTable; }
  // "string", "integer", "float", "boolean", "datetime", "array", "inline table"
  const char* kind_name() const;

  const std::string* as_string() const { return is_string() ? &text_ : nullptr; }
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_float() const;
  std::optional<bool> as_boolean() const;
  const std::string* as_datetime() const { return is_datetime() ? &text_ : nullptr; }
  TomlArray* as_array() const;
  TomlTable* as_inline_table() const;

  TomlDecor& decor() { return decor_; }
  const TomlDecor& decor() const { return decor_; }
  // Clears this value's own decor, and the source text of this value and everything inside it, so
  // that it prints in canonical form.
  void clear_decor() { decor_.clear(); }
  void clear_repr();
  // The value's own text without its decor (its source text when it has one).
  std::string repr() const;
  // Whether the value keeps its source text.
  bool has_source_repr() const { return raw_.has_value(); }

 private:
  TomlValue() = default;
  friend class TomlParser;
  friend struct TomlRender;

  TomlValueKind kind_ = TomlValueKind::Boolean;
  std::string text_;  // string value or date-time text
  std::int64_t int_ = 0;
  double float_ = 0;
  bool bool_ = false;
  TomlBox<TomlArray> array_;
  TomlBox<TomlTable> table_;
  std::optional<std::string> raw_;  // source text of scalars
  TomlDecor decor_;
};

class TomlArray {
 public:
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  TomlValue& operator[](std::size_t i) { return values_[i]; }
  const TomlValue& operator[](std::size_t i) const { return values_[i]; }
  std::vector<TomlValue>& values() { return values_; }
  const std::vector<TomlValue>& values() const { return values_; }
  void push_back(TomlValue v) { values_.push_back(std::move(v)); }
  void clear_decor();  // every element's decor and the text before `]`

 private:
  friend class TomlParser;
  friend struct TomlRender;
  std::vector<TomlValue> values_;
  bool trailing_comma_ = false;
  std::optional<std::string> trailing_;  // whitespace and comments before `]`
};

class TomlItem {
 public:
  enum class Kind { None, Value, Table, ArrayOfTables };
  TomlItem();
  TomlItem(TomlValue v);
  TomlItem(TomlTable t);
  TomlItem(TomlArrayOfTables a);
  TomlItem(const TomlItem&);
  TomlItem(TomlItem&&) noexcept;
  TomlItem& operator=(const TomlItem&);
  TomlItem& operator=(TomlItem&&) noexcept;
  ~TomlItem();

  Kind kind() const { return kind_; }
  bool is_none() const { return kind_ == Kind::None; }
  bool is_value() const { return kind_ == Kind::Value; }
  bool is_table() const { return kind_ == Kind::Table; }  // a standard (header, implicit or dotted) table
  bool is_array_of_tables() const { return kind_ == Kind::ArrayOfTables; }
  TomlValue* as_value() const { return kind_ == Kind::Value ? value_.get() : nullptr; }
  TomlTable* as_table() const { return kind_ == Kind::Table ? table_.get() : nullptr; }
  TomlArrayOfTables* as_array_of_tables() const { return kind_ == Kind::ArrayOfTables ? aot_.get() : nullptr; }
  // A standard table, or a value that is an inline table.
  TomlTable* as_table_like() const;
  const char* kind_name() const;

  // Clears the item's own decor (a value's surrounding text, a table's header decor).
  void clear_decor();

 private:
  Kind kind_ = Kind::None;
  TomlBox<TomlValue> value_;
  TomlBox<TomlTable> table_;
  TomlBox<TomlArrayOfTables> aot_;
};

class TomlTable {
 public:
  struct Entry {
    TomlKey key;                    // the entry's own key (the last segment of its line's dotted key)
    TomlItem item;
    std::vector<TomlKey> dotted;    // for a value line `a.b.c = 1`: the keys a, b as written on that line
    std::optional<std::string> eol; // line end after a value line ("\n", "\r\n", "" at the end of text)
    std::optional<std::int64_t> position;
  };

  static TomlTable standard();
  static TomlTable inline_table();

  bool is_inline() const { return inline_; }
  bool is_implicit() const { return implicit_; }
  void set_implicit(bool implicit) { implicit_ = implicit; }
  bool is_dotted() const { return dotted_; }
  // A dotted table prints as `a.b = 1` lines in its parent's body instead of under a header.
  void set_dotted(bool dotted);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  TomlItem* get(std::string_view key);
  const TomlItem* get(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }
  // Direct access for in-place changes of items and decor; adding, removing or renaming entries goes
  // through set and remove, which keep inline tables inline.
  std::vector<Entry>& entries() { return entries_; }

  // Sets a key. An existing key is replaced in place (it keeps its position and key decor); the item is
  // taken as given, without source positions, so its content prints in entry order. A new key is
  // appended. Inside an inline table a standard table (or array of tables) is turned into inline form;
  // a table taken out of an inline table stays inline. Setting a none item removes the key. Returns the
  // stored item.
  TomlItem& set(std::string_view key, TomlItem item);
  // Inserts only when the key is absent; returns the item under the key.
  TomlItem& insert_if_absent(std::string_view key, TomlItem item);
  // Removes a key together with the comment lines above it; true when it was there.
  bool remove(std::string_view key);

  TomlDecor& decor() { return decor_; }
  const TomlDecor& decor() const { return decor_; }
  // Clears the header's decor and spelling (the table prints `[its.path]` in the default layout).
  void clear_decor();
  // Takes another table's header line: its decor, spelling, line end, place in the document, and
  // whether it prints as dotted keys.
  void adopt_header_of(const TomlTable& other);
  // Removes source positions in the whole subtree, so that it prints in entry order.
  void clear_positions();
  // Turns this table (and its sub-tables) into inline form / a standard table.
  void make_inline();
  void make_standard();

 private:
  friend class TomlParser;
  friend struct TomlRender;
  friend class TomlItem;
  friend class TomlArrayOfTables;
  const Entry* find(std::string_view key) const;
  Entry* find(std::string_view key);

  std::vector<Entry> entries_;
  bool inline_ = false;
  bool implicit_ = false;
  bool dotted_ = false;
  TomlDecor decor_;                             // around the header line
  std::optional<std::string> header_raw_;      // text between the brackets as written
  std::vector<std::string> header_names_;      // the decoded path of header_raw_
  std::optional<std::string> header_eol_;
  std::optional<std::int64_t> position_;
  std::optional<std::string> inline_trailing_;  // inline: whitespace before `}`
};

class TomlArrayOfTables {
 public:
  std::size_t size() const { return tables_.size(); }
  bool empty() const { return tables_.empty(); }
  TomlTable& operator[](std::size_t i) { return tables_[i]; }
  const TomlTable& operator[](std::size_t i) const { return tables_[i]; }
  std::vector<TomlTable>& tables() { return tables_; }
  const std::vector<TomlTable>& tables() const { return tables_; }
  void push_back(TomlTable t);

 private:
  std::vector<TomlTable> tables_;
};

class TomlDocument {
 public:
  TomlDocument();
  // Parses a TOML 1.0 text; throws TomlParseFailure. A leading byte-order mark is kept.
  static TomlDocument parse(std::string_view text);
  std::string render() const;

  TomlTable& root() { return root_; }
  const TomlTable& root() const { return root_; }
  // The line end used for new lines: the first one of the parsed text, "\n" by default.
  const std::string& newline() const { return newline_; }

 private:
  friend class TomlParser;
  TomlTable root_;
  std::string preamble_;  // the whole text of a document without keys or tables
  std::string trailing_;  // comments and blank lines after the last item
  bool bom_ = false;
  std::string newline_ = "\n";
};

// Parses the text of a TOML file for a plain read; a failure is the TOML kind of AppError with the file's
// path text and "{message} at line {line}, column {column}".
TomlDocument parse_toml_text(std::string_view text, std::string path_text);

// Parses one TOML value written alone (e.g. `"x"`, `[1, 2]`, `{ a = 1 }`); throws TomlParseFailure.
TomlValue parse_toml_value(std::string_view text);

// Same kind and same value, ignoring spelling and decor (integers and floats are different kinds;
// tables compare key by key in any order, arrays element by element).
bool toml_value_equals(const TomlItem& a, const TomlItem& b);

// JSON view: strings, integers (int64), floats (double; NaN and infinities become null), booleans,
// date-times as their text, arrays, and tables (standard, inline, and arrays of tables) as objects.
boost::json::value toml_to_json(const TomlItem& item);
boost::json::value toml_to_json(const TomlTable& table);
// A TOML value from JSON: objects become inline tables; null (alone or inside) has no TOML form and
// yields none.
std::optional<TomlValue> toml_value_from_json(const boost::json::value& v);
// A TOML item from JSON: objects become standard tables (nested objects too; objects inside arrays stay
// inline). Null members of objects are left out; a null alone yields none.
std::optional<TomlItem> toml_item_from_json(const boost::json::value& v);

}  // namespace vellmar::formats
