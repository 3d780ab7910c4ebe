// Helpers on format-preserving TOML documents for the provider editors: canonical texts (so values
// compare independent of the whitespace and comments around them), get and set by key path, the change
// list of an editor save and its three-way application to the live file, and decor-stripped copies.
#pragma once

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/conflict_policy.h"
#include "formats/toml_edit.h"

namespace vellmar::formats {

// Key segments naming a key of a table (never an array element).
using TomlKeyPath = std::vector<std::string>;
// The segments joined by "."; "<root>" for the empty path.
std::string toml_key_path_text(const TomlKeyPath& path);

// ---- canonical texts and equality

// The canonical text of an item: a copy without its own decor, set under the key "v" of a new document
// (tables in standard header form), rendered and trimmed.
std::string toml_value_to_string(const TomlItem& item);
// A value without its decoration.
TomlValue toml_value_without_decor(const TomlValue& value);
// A value's own text without decoration; the text that `toml_values_equal` compares.
std::string toml_value_text(const TomlValue& value);
// True when the two values print the same text once their decoration is removed (the literal's own
// spelling counts: 'x' and "x" differ).
bool toml_values_equal(const TomlValue& a, const TomlValue& b);

// ---- paths

// The item at a path: each segment but the last must name a standard or inline table. None for the
// empty path or when a segment is missing.
const TomlItem* toml_get_at_path(const TomlDocument& doc, const TomlKeyPath& path);
TomlItem* toml_get_at_path(TomlDocument& doc, const TomlKeyPath& path);
// Sets the item at a path, replacing whatever is not a table on the way by a new table (inline inside an
// inline table). An existing value keeps its decor when the new item is a value too. Empty path: nothing.
void toml_set_at_path(TomlDocument& doc, const TomlKeyPath& path, TomlItem item);

// ---- editor texts

// Parses an editor text; a failure is the localized error `message_key` with
// "{app} 配置不是合法的 TOML（{role}）：{message}" / "The {app} configuration is not valid TOML ({role}): {message}".
TomlDocument parse_editor_toml(std::string_view text, std::string_view message_key, std::string_view app_label,
                               std::string_view role_label);
// The `config` string of a Codex or Grok Build settingsConfig; empty when absent or not a string.
std::string settings_config_toml_text(const boost::json::value& settings);

// ---- editor change lists

struct TomlEntry {
  TomlKeyPath path;
  TomlItem item;
};

struct TomlEditorChange {
  TomlKeyPath path;
  std::optional<std::string> base_text;  // canonical text before the edit; none when the base lacked it
  std::optional<TomlItem> new_item;      // none removes the key
};

struct TomlEditorDiff {
  std::vector<TomlEditorChange> changes;
  ConflictPolicy policy = ConflictPolicy::Refuse;
};

// The live file changed under the editor: the file's label and the dotted paths in conflict.
struct TomlEditConflict {
  std::string path;
  std::vector<std::string> keys;
  // {"code":"LIVE_EDIT_CONFLICT","path":...,"keys":[...]}
  std::string error_text() const;
};

struct TomlEditorPlan {
  std::vector<const TomlEditorChange*> apply;  // in order; point into the given changes
  std::optional<TomlEditConflict> conflict;    // set under "refuse" when anything conflicts
};

TomlEditorDiff build_toml_editor_diff(const std::vector<TomlEntry>& base, const std::vector<TomlEntry>& edited,
                                      ConflictPolicy policy);
// The entries the document lacks or holds with another canonical text, each as its path and the text of
// a new document holding only that entry.
std::vector<std::pair<TomlKeyPath, std::string>> entries_differing_from_document(const std::vector<TomlEntry>& entries,
                                                                                 const TomlDocument& doc);
TomlEditorPlan plan_toml_editor_changes(const TomlDocument& live, const std::vector<TomlEditorChange>& changes,
                                        ConflictPolicy policy, std::string_view label);
// Applies the changes the plan keeps; returns the conflict (and changes nothing) under "refuse".
std::optional<TomlEditConflict> apply_toml_editor_changes(TomlDocument& live, const TomlEditorDiff& diff,
                                                          std::string_view label);

// ---- decor-stripped copies and small readers

// The string value trimmed of white space when the item is a string that is not blank.
std::optional<std::string> toml_nonblank_string(const TomlItem* item);
// A standard or inline table copied as a standard table whose own decor and its direct values' decor
// are removed; none for anything else.
std::optional<TomlTable> toml_table_like_as_table(const TomlItem* item);
// A standard table with the same keys in order, every value without decor, sub-tables (standard or
// inline) copied the same way as standard tables, arrays of tables table by table.
TomlTable toml_table_normalised_copy(const TomlTable& table);
// Sets a key; an existing value's decoration moves to the new value (a trailing comment stays).
void toml_set_value_keeping_decor(TomlTable& table, std::string_view key, TomlItem item);
// Whether the snippet's content is present in the item (tables key by key, values by `toml_value_equals`).
bool toml_contains(const TomlItem& item, const TomlItem& snippet);
// Removes the keys the snippet holds, going into sub-tables, and sub-tables left empty.
void strip_toml_snippet(TomlTable& table, const TomlTable& snippet);
// Takes the snippet's values out of `target` where they are present and equal, key by key in the
// snippet's order: tables (standard or inline) recursively, dropped once empty; arrays of plain values
// lose, per snippet element, the first equal element, and go once empty; equal plain values go. Equality
// is the snippet's: same kind and value (date-times field by field); an array or inline table of the
// target matches when it holds every element or key of the snippet's. Arrays of tables are never touched.
void subtract_toml_table(TomlTable& target, const TomlTable& snippet);

}  // namespace vellmar::formats
