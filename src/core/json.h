// JSON for the whole program: parsing into boost::json value trees and our own writers.
//
// Parsing is our own reader: numbers are correctly rounded (Boost.JSON 1.81's own parser is not), and
// errors carry the reader's message and position ("expected `:` at line 1 column 6"). `parse_detailed`
// also reports duplicate keys, which typed records reject. In value trees a repeated key keeps its first
// position with the last value. A parsed tree allocates from one bump-pointer arena that it shares and
// frees as a whole: cheap to build and drop, but edits of a long-lived parsed tree do not give memory
// back until the tree is gone (copy it into default storage, `json::value(v, {})`, to keep it long).
//
// Writing never uses boost::json::serialize: the stored files and answers need exact number forms
// ("1.0", "1e20", "1e-7"), raw UTF-8 and a fixed escape set.
#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellmar::json {

namespace bj = boost::json;
using bj::array;
using bj::object;
using bj::value;

// Objects and arrays may nest this deep; one level more fails with "recursion limit exceeded".
inline constexpr std::size_t max_depth = 127;

struct ParseError {
  std::string message;  // the reader's text without position, e.g. "EOF while parsing a value"
  std::size_t line = 0;
  std::size_t column = 0;
  // message + " at line L column C" (just the message when no position is known)
  std::string display() const;
};

class ParseFailure : public std::exception {
 public:
  explicit ParseFailure(ParseError error) : error_(std::move(error)), text_(error_.display()) {}
  const ParseError& error() const { return error_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ParseError error_;
  std::string text_;
};

// One step of a path into a document: an object key or an array index.
using PathElem = std::variant<std::string, std::size_t>;
using Path = std::vector<PathElem>;

struct Duplicate {
  Path object_path;         // where the object is
  std::string key;          // the repeated key
  std::size_t key_end = 0;  // byte offset just after the closing quote of the repeated occurrence
};

struct Detailed {
  value root;
  std::vector<Duplicate> duplicates;  // in document order
};

// Throws ParseFailure.
value parse(std::string_view text);
// nullopt (and the error, when asked) on failure.
std::optional<value> try_parse(std::string_view text, ParseError* error = nullptr);
// Also reports repeated keys; throws ParseFailure.
Detailed parse_detailed(std::string_view text);

// Byte offsets of one value inside a document, found by following a path. For a repeated key the last
// occurrence is followed (the one whose value the tree holds).
struct Span {
  std::size_t begin = 0;    // first byte of the value
  std::size_t end = 0;      // one past the last byte of the value
  std::size_t key_end = 0;  // one past the closing quote of the key that led to it (0 at the root/arrays)
};
std::optional<Span> locate(std::string_view text, const Path& path);

// Line (from 1) and column (bytes of that line consumed) after `offset` bytes of `text` were read.
struct LineCol {
  std::size_t line;
  std::size_t column;
};
LineCol line_col(std::string_view text, std::size_t offset);

// ---- writing ----
void write_compact(std::string& out, const value& v);
void write_pretty(std::string& out, const value& v, int indent = 2);
void write_canonical(std::string& out, const value& v);
std::string to_compact(const value& v);
// Two-space indentation, `": "` after keys, `{}`/`[]` for empty containers, no final newline unless asked.
std::string to_pretty(const value& v, bool final_newline = false);
// Compact with object keys sorted by their UTF-8 bytes at every depth.
std::string to_canonical(const value& v);

// Shortest round-trip form: "1.0", "0.1", "1e20", "1e-7", "1.5e300"; non-finite as "null".
void write_double(std::string& out, double d);
std::string format_double(double d);
// Plain positional decimal, ".0" when integral: "1000.0", "0.0000001", "100000000000000000000.0".
std::string format_double_plain(double d);
// A JSON string literal: only `"`, `\` and control characters escaped; other bytes as they are.
void write_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// A copy whose objects have their keys in ascending byte order at every depth.
value sort_keys(const value& v);

// Value kind as the record reader names what it found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const value& v);

}  // namespace vellmar::json
