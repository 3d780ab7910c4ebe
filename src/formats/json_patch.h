// Key-path patches of the tools' JSON configuration files.
//
// A file is read into a JsonDocument that remembers its layout (indent unit, final line feed, CRLF line
// ends, byte-order mark, and the raw text of every number), a JsonPatch built by a projection is applied
// to its root object, and the document is rendered back in the layout it came in. Members the patch does
// not name survive, in their order. Every function here is pure; callers hold the file's lock around the
// read, the patch and the write, and write only a fully rendered text.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "formats/conflict_policy.h"
#include "formats/live_patch_error.h"

namespace vellmar::formats {

using KeyPredicate = std::function<bool(std::string_view)>;
using ValuePredicate = std::function<bool(const json::value&)>;

// The members of the object at `path` (empty = the root) whose names `accepts`.
struct KeyRule {
  KeyPath path;
  KeyPredicate accepts;
};

// Applied in the order of the fields. Only the paths of `set` protect a member from the removals.
struct JsonPatch {
  std::vector<KeyRule> clear_matching;                                      // blank-aware removal
  std::vector<KeyPath> remove;                                              // plain removal
  std::vector<std::pair<KeyPath, json::value>> set;                         // replace in place or append
  std::vector<std::pair<KeyPath, json::value>> set_if_absent;               // only when absent
  std::vector<std::pair<KeyPath, std::vector<json::value>>> remove_if_equals;  // blank-aware removal
  std::vector<std::pair<KeyPath, ValuePredicate>> remove_if;                // plain removal
  std::vector<KeyRule> blank_instead_of_remove;  // blank-aware removals of these members write "" instead
};

struct JsonDocument {
  json::value value = json::object();  // always an object
  std::string indent = "  ";
  bool trailing_newline = false;
  bool crlf = false;
  bool bom = false;
  // The text of each number as the file spelled it ("1.50", "1e3", a 30-digit integer), keyed by its
  // position; written back unchanged while the number keeps its value.
  struct RawNumber {
    json::value parsed;
    std::string token;
  };
  std::map<std::string, RawNumber> raw_numbers;
};

// Structural equality: objects by key set in any order, arrays in order, strings by bytes, numbers only
// of the same kind (non-negative integer, negative integer, floating point) and value. A JSON5 NaN equals
// a NaN of the same sign: its token is all there is to compare, and a document holding one must still
// read back as itself.
bool json_values_equal(const json::value& a, const json::value& b);
// Absent equals absent only.
bool json_values_equal(const json::value* a, const json::value* b);

// The pretty form with `indent` as one level: members one per line, ": " after names, "{}" and "[]" for
// empty containers, no final line feed. Non-finite numbers are written as JSON5 tokens (NaN, Infinity,
// -Infinity) when `json5` is set, else as null like every JSON writer of the program.
std::string render_pretty_json(const json::value& value, std::string_view indent, bool json5);

// A new file's layout: an empty object, two-space indent, no final line feed, LF, no byte-order mark.
JsonDocument default_json_layout();
// `bytes` is nothing when the file does not exist. Throws LivePatchError (Parse, Shape).
JsonDocument parse_json_document(const std::filesystem::path& path, std::optional<std::string_view> bytes);
std::string render_json_document(const std::filesystem::path& path, const JsonDocument& doc);

// Changes `value` in place; on a LivePatchError it may be partly changed and must be dropped.
void apply_json_patch(const JsonPatch& patch, const std::filesystem::path& path, json::value& value);
// The value at `path` (the value itself for the empty path), or nothing.
const json::value* json_value_at_path(const json::value& value, const KeyPath& path);

std::string patch_json_text(const JsonPatch& patch, const std::filesystem::path& path,
                            std::optional<std::string_view> text);
// As patch_json_text, dropping a root "enterpriseConfig" that is an object with no members before rendering.
std::string patch_json_text_drop_empty_enterprise_config(const JsonPatch& patch, const std::filesystem::path& path,
                                                         std::optional<std::string_view> text);

// ---- three-way editor saves ----

// One change derived from an editor save: the value the editor showed (`before`) and the value the user
// wants (`after`); absent when the member is absent.
struct EditorEdit {
  KeyPath path;
  std::optional<json::value> before;
  std::optional<json::value> after;
};

struct JsonEditorInput {
  std::optional<std::vector<EditorEdit>> edits;
  ConflictPolicy policy = ConflictPolicy::Refuse;
  std::optional<JsonPatch> projection;  // applied after the edits
};

// Nothing when the live value equals `before` or `after`; else the edit's key path text.
std::optional<std::string> editor_edit_conflict(const EditorEdit& edit, const json::value* live);
// The edits to apply under `policy`; throws EditConflict under Refuse when any edit conflicts.
std::vector<EditorEdit> select_editor_edits(ConflictPolicy policy, const std::filesystem::path& path,
                                            const std::vector<EditorEdit>& edits, const json::value& live_root);
// `remove` for edits without `after`, `set` for the others, in edit order.
JsonPatch editor_edits_to_patch(const std::vector<EditorEdit>& edits);
std::string apply_json_editor_save(const JsonEditorInput& input, const std::filesystem::path& path,
                                   std::optional<std::string_view> text);

// ---- Gemini settings ----

// "security"/"auth"/"selectedType" and "model"/"name": values the Gemini provider owns.
const std::vector<KeyPath>& gemini_protected_paths();
// A copy of `value` (found at `path`) without the protected paths below `path`, pruning objects left
// empty; nothing when the value at `path` is itself protected or nothing is left.
std::optional<json::value> strip_protected_paths(const KeyPath& path, const json::value& value);

}  // namespace vellmar::formats
