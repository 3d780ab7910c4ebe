// A small YAML value tree for the tools whose configuration is YAML, read with libfyaml and written back
// in block style by our own emitter.
//
// Reading keeps what an editor of the file needs to see: mapping key order, tags (as Tagged values, with
// "!!x" for the standard "tag:yaml.org,2002:x"), and aliases replaced by a copy of their anchor's value.
// Plain scalars are typed by the YAML 1.2 core schema (null, booleans, integers, floats, else strings);
// quoted and block scalars are strings. The emitter quotes every string that a reader could take for
// anything else, and every string holding a character that could look like a tag, an anchor, an alias or
// a merge key to a line scanner, so that an entry it wrote can be edited again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vellmar::formats::yaml {

struct Pair;

class Value {
 public:
  enum class Kind { Null, Bool, Int, UInt, Float, String, Sequence, Mapping, Tagged };

  // Defined where Pair is complete.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value null();
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value unsigned_integer(std::uint64_t u);
  static Value floating(double f);
  static Value string(std::string s);
  static Value sequence(std::vector<Value> items);
  static Value sequence();
  static Value mapping(std::vector<Pair> pairs);
  static Value mapping();
  static Value tagged(std::string tag, Value inner);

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

  // Items of a sequence; a tagged value keeps its one inner value as items()[0].
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Pair>& pairs() const { return pairs_; }
  std::vector<Pair>& pairs() { return pairs_; }
  const Value& inner() const { return items_.front(); }

  // The value with every tag looked through.
  const Value& untagged() const;

  // Mapping access by a string key (keys looked through their tags). Null when absent or not a mapping.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  // Sets a key of a mapping: an existing key keeps its place, a new key goes last.
  void set(std::string_view key, Value value);
  // Removes a key of a mapping; the last key moves into its place. True when a key was removed.
  bool erase(std::string_view key);

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::vector<Value> items_;
  std::vector<Pair> pairs_;
};

struct Pair {
  Value key;
  Value value;
};

// Deep equality: mappings compare as sets of pairs (key order does not matter), tags must match, integers
// and floats are different kinds.
bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }

// The reader's failure: its message and, when known, the 1-based line and column of the fault.
struct ReadError {
  std::string message;
  int line = 0;
  int column = 0;
  // "message at line L column C", or the message alone.
  std::string display() const;
};

// Reads one YAML document. Empty text, or text of only comments, gives nothing (std::nullopt); so does a
// document that holds nothing ("---"), which reads as null. More than one document, an alias without its
// anchor, a duplicate key, nesting deeper than 128 levels and alias expansion beyond a fixed size are
// errors. Returns the value or the error.
struct ReadResult {
  std::optional<Value> value;  // absent for an empty stream
  std::optional<ReadError> error;
};
ReadResult read_document(std::string_view text);

// Block-style text of a sequence holding `items`, each item starting with "- " at column 0, every line
// ending in "\n". Throws WriteError for what block style cannot carry (a sequence or mapping as a key).
class WriteError : public std::exception {
 public:
  explicit WriteError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
std::string emit_sequence(const std::vector<Value>& items);
// Block-style text of any value: a collection from column 0, a scalar or an empty collection on one line;
// every line ends in "\n". Throws WriteError like `emit_sequence`.
std::string emit_document(const Value& v);

// A one-line rendering for messages and identities: equal values give equal texts, different values
// different texts.
std::string diagnostic_text(const Value& v);

// JSON to YAML: null, booleans, integers, floats and strings keep their kind; arrays become sequences;
// objects become mappings with their keys in order.
Value from_json(const json::value& v);
// YAML to JSON, tags looked through. Fails (nullopt) when a mapping key is null, a sequence, a mapping or
// a tagged value; other scalar keys become their text.
std::optional<json::value> to_json(const Value& v);

}  // namespace vellmar::formats::yaml
