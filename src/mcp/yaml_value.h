// A YAML value tree, its reader and block-style writer, and the conversions between it and the JSON tree.
//
// Tools that keep YAML configuration (Hermes) are edited through JSON: an entry is converted to JSON,
// changed, and converted back. Both conversions go through text, so the result is exactly what the YAML
// reader or the JSON reader would make of the other side's serialised form.
//
// Reading (libfyaml, YAML 1.2): mapping keys keep their order and may be any value; aliases are replaced
// by copies of their anchors; plain scalars are typed by the core schema (null, booleans, integers, floats,
// else strings); quoted and block scalars are strings; the standard tags ("!!str", "!!int", ...) are
// applied, any other tag is kept as a Tagged value around its content. A repeated key, a second document
// and text that is not YAML are errors.
//
// Writing: block style, two spaces per level, every line ending in "\n". A string is written plain only
// when no YAML 1.1 or 1.2 reader could take it for anything else; otherwise it is double-quoted. Floats
// always carry a "." so that YAML 1.1 readers see a float too.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vellmar::mcp {

struct YamlPair;

class YamlValue {
 public:
  enum class Kind { Null, Bool, Int, UInt, Float, String, Sequence, Mapping, Tagged };

  YamlValue() = default;
  static YamlValue boolean(bool b);
  static YamlValue integer(std::int64_t i);
  static YamlValue unsigned_integer(std::uint64_t u);
  static YamlValue floating(double f);
  static YamlValue string(std::string s);
  static YamlValue sequence(std::vector<YamlValue> items = {});
  static YamlValue mapping(std::vector<YamlPair> pairs = {});
  // `tag` as written in YAML: "!local", "!!x" for the standard "tag:yaml.org,2002:x", "!<uri>" for others.
  static YamlValue tagged(std::string tag, YamlValue inner);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_sequence() const { return kind_ == Kind::Sequence; }
  bool is_mapping() const { return kind_ == Kind::Mapping; }
  bool is_tagged() const { return kind_ == Kind::Tagged; }

  bool as_bool() const { return b_; }
  std::int64_t as_int() const { return i_; }
  std::uint64_t as_uint() const { return u_; }
  double as_float() const { return f_; }
  // The text of a string; the tag of a tagged value.
  const std::string& text() const { return s_; }

  // A sequence's items; a tagged value holds its content as items()[0].
  const std::vector<YamlValue>& items() const { return items_; }
  std::vector<YamlValue>& items() { return items_; }
  const std::vector<YamlPair>& pairs() const { return pairs_; }
  std::vector<YamlPair>& pairs() { return pairs_; }
  const YamlValue& inner() const { return items_.front(); }

  // The value with every tag looked through.
  const YamlValue& untagged() const;

  // Lookup by string key in a mapping, tags looked through on both the value and the keys; nullptr when
  // absent or when this is not a mapping.
  const YamlValue* get(std::string_view key) const;
  // Sets a string key of a mapping: a present key keeps its place and gets the value, a new key goes last.
  void set(std::string_view key, YamlValue value);
  // Removes a string key of a mapping, keeping the order of the others. True when a key was removed.
  bool erase(std::string_view key);

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::vector<YamlValue> items_;
  std::vector<YamlPair> pairs_;
};

struct YamlPair {
  YamlValue key;
  YamlValue value;
};

// Structural equality in order (pairs compared in sequence); integers and floats are different kinds.
bool operator==(const YamlValue& a, const YamlValue& b);

// A reader failure: the reader's message, with line and column (from 1) when known.
class YamlReadError : public std::exception {
 public:
  YamlReadError(std::string message, int line, int column);
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& message() const { return message_; }
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  std::string message_;
  int line_;
  int column_;
  std::string display_;  // "message at line L column C", or the message alone
};

// A writer failure (a key that block style cannot carry, a string that is not UTF-8).
class YamlWriteError : public std::exception {
 public:
  explicit YamlWriteError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Reads one YAML document; an empty stream (nothing, or only comments) reads as null. Throws YamlReadError.
YamlValue yaml_parse(std::string_view text);
// Block-style text of the value; a scalar or an empty container is one line. Throws YamlWriteError.
std::string yaml_emit(const YamlValue& value);

// JSON to YAML through compact JSON text read as YAML. AppError Config "Failed to serialize JSON value: {}"
// (a number JSON cannot write) or "Failed to convert JSON to YAML: {}".
YamlValue json_to_yaml_value(const json::value& value);
// YAML to JSON through YAML text read into JSON. Scalar mapping keys become their text; null, sequence and
// mapping keys, tags other than the standard ones, and infinite or NaN floats cannot be held by JSON.
// AppError Config "Failed to serialize YAML value: {}" or "Failed to convert YAML to JSON: {}".
json::value yaml_to_json_value(const YamlValue& value);

}  // namespace vellmar::mcp
