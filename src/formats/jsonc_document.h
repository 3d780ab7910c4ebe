// Round-trip JSONC/JSON5 documents: comments, blank lines, key spellings and layout survive an edit.
//
// A document keeps two views of one text: a syntax tree that renders back to the text byte for byte, and
// the plain JSON value of the same content. Writers compute a new plain value and hand it to
// `jsonc_set_value`; only the tree nodes whose values changed are rewritten, new parts are laid out like
// their neighbours, and `serialize_jsonc_checked` refuses any text that does not read back as the value.
//
// The reader accepts JSON5: // and /* */ comments, trailing commas, single-quoted strings, bare keys
// (ECMAScript identifier names), hexadecimal numbers, leading or trailing decimal points, a leading "+",
// Infinity and NaN, escaped line breaks in strings, and the JSON5 white space set.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vellmar::formats {

struct JsoncItem;

// One value of the tree. A scalar keeps its raw token; a container the text after its opening bracket and
// its items (object members or array elements).
struct JsoncNode {
  enum class Kind { Scalar, Object, Array };
  Kind kind = Kind::Scalar;
  std::string raw;         // scalars: the token exactly as written
  std::string after_open;  // containers: white space and comments after "{" or "["
  std::vector<JsoncItem> items;
};

// An object member or array element with the text around it. The key parts are empty for array elements.
struct JsoncItem {
  std::string key;          // raw key token: "x", 'x' or x
  std::string after_key;    // text between the key and ":"
  std::string after_colon;  // text between ":" and the value
  JsoncNode value;
  std::string after_value;                // text between the value and "," (or the closing bracket)
  std::optional<std::string> after_comma;  // text after ","; absent when no comma follows
};

// A whole text: the trivia before and after the root value.
struct JsoncTree {
  std::string before;
  JsoncNode root;
  std::string after;
};

// A reader failure with its position (line from 1, column in characters from 1).
struct Json5Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string display() const;  // "message at line L column C"
};

// Reads a JSON5 text into its tree and its plain value; throws Json5Error. Objects keep the first position
// of a repeated key with its last value.
struct Json5Parsed {
  JsoncTree tree;
  json::value value;
};
Json5Parsed json5_read(std::string_view text);
// The plain value only; throws Json5Error.
json::value json5_parse(std::string_view text);
// The text of a tree (byte for byte the text it was read from, when unedited).
std::string jsonc_render(const JsoncTree& tree);
std::string jsonc_render_node(const JsoncNode& node);
// The tree of a text; AppError Config "Failed to tokenize JSONC config: {}".
JsoncTree jsonc_tokenize(std::string_view text);

enum class JsoncRoot { Object, Array };

struct JsoncDocument {
  std::string text;          // the text the document was read from
  JsoncTree tree;            // follows every successful edit
  json::value read_value;    // the value of `text`
  json::value current;       // the value after the last successful edit
  // "\r\n" when `text` holds one anywhere, else "\n".
  std::string line_ending() const;
};

// Parses `text` and checks its root kind. AppError Config: "Failed to parse JSONC config: {}",
// "JSONC config root must be a JSON object" or "JSONC config root must be a JSON array".
JsoncDocument jsonc_parse_document(std::string_view text, JsoncRoot root);
// Replaces the document's value (same root kind required); answers whether the tree changed. On an error
// the tree may be partly edited: drop the document.
bool jsonc_set_value(JsoncDocument& doc, const json::value& value);

// The editing engine: makes `node` render `new_value`. `indentation` is the indentation of the line that
// holds the node (empty for the root).
bool jsonc_sync_node(JsoncNode& node, const json::value& old_value, const json::value& new_value,
                     std::string_view indentation, std::string_view line_ending);
// A node for a new value: pretty-printed with two spaces per level, continuation lines indented by
// `indentation`.
JsoncNode jsonc_serialize_value(const json::value& value, std::string_view indentation, std::string_view line_ending);
// The decoded key of a member, however it was quoted.
std::string jsonc_member_key(const JsoncItem& member);
// Removes the root array's elements that `remove` accepts, from the tree and from the current value.
void jsonc_remove_array_elements(JsoncDocument& doc, const std::function<bool(const json::value&)>& remove);
// How many top-level members carry `key` (after decoding their key tokens).
std::size_t jsonc_count_top_level_key(const JsoncDocument& doc, std::string_view key);
// The text to write: re-read and compared with the current value first; the original text when the value
// is unchanged.
std::string serialize_jsonc_checked(const JsoncDocument& doc);

}  // namespace vellmar::formats
