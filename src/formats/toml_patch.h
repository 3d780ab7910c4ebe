// Key-path patches of a live TOML file: parse the file's current text into a format-preserving
// document, apply the program's edit, render the text back. Only the keys the edit names change; every
// other byte of the user's file stays as it was. Nothing here reads or writes files.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"

namespace vellmar::formats {

// The failure of a live TOML edit. Its factories and fields follow the live-file layer's common patch
// error, so that callers can map one onto the other field by field.
class TomlPatchError : public std::exception {
 public:
  enum class Kind {
    Parse,         // path, line, column (1-based, column in characters), message
    Shape,         // path, key_path (the prefix that is not a table), expected ("表")
    EditConflict,  // path (the file's label), keys (dotted paths)
  };
  static TomlPatchError parse(std::string path, std::size_t line, std::size_t column, std::string message);
  static TomlPatchError shape(std::string path, TomlKeyPath key_path, std::string expected = "表");
  static TomlPatchError edit_conflict(std::string path, std::vector<std::string> keys);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  const std::string& message() const { return message_; }
  const TomlKeyPath& key_path() const { return key_path_; }
  const std::string& expected() const { return expected_; }
  const std::vector<std::string>& keys() const { return keys_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  TomlPatchError() = default;
  Kind kind_ = Kind::Parse;
  std::string path_;
  std::size_t line_ = 0, column_ = 0;
  std::string message_;
  TomlKeyPath key_path_;
  std::string expected_;
  std::vector<std::string> keys_;
  std::string text_;
};

// Decides whether `remove_matching` removes a key of a table.
using TomlKeyPredicate = std::function<bool(std::string_view key)>;

// Lists applied in this order. A key whose full path is in `set` is never removed by the same patch, so
// it keeps its place and decoration and only gets the new value.
struct TomlLivePatch {
  std::vector<std::pair<TomlKeyPath, TomlKeyPredicate>> remove_matching;  // table path (may be empty)
  std::vector<TomlKeyPath> remove;
  std::vector<std::pair<TomlKeyPath, TomlItem>> set;
  std::vector<std::pair<TomlKeyPath, TomlItem>> set_if_absent;
  std::vector<std::pair<TomlKeyPath, std::vector<TomlValue>>> remove_if_equal;
};

// One step of a step-list edit (from the direct writers); throws TomlPatchError to stop the edit.
using TomlEditStep = std::function<void(TomlDocument&)>;

// No text gives an empty document; invalid UTF-8 fails with "不是 UTF-8 文本" at the first invalid
// byte; invalid TOML fails with the reader's message and the start of its error span.
TomlDocument parse_toml_live_document(const std::filesystem::path& path, std::optional<std::string_view> text);

// The table (standard or inline) at a path: none when a segment is missing; a Shape error when a
// segment holds anything else. The empty path is the root.
TomlTable* toml_table_at(TomlDocument& doc, const TomlKeyPath& path, const std::filesystem::path& file);
// The same, creating missing tables: implicit standard tables (no header of their own while they only
// hold sub-tables), inline ones inside an inline table.
TomlTable& toml_table_at_or_create(TomlDocument& doc, const TomlKeyPath& path, const std::filesystem::path& file);

// Applies a patch in place; on a TomlPatchError the document is left half-edited and must be dropped.
// An empty path in any list but `remove_matching` is a program error (std::logic_error).
void apply_toml_patch(TomlDocument& doc, const TomlLivePatch& patch, const std::filesystem::path& file);

// Parses the text, applies the edit, renders the document. The first error is thrown and no text made.
std::string render_toml_live_edit(const TomlLivePatch& patch, const std::filesystem::path& file,
                                  std::optional<std::string_view> text);
std::string render_toml_live_edit(const std::vector<TomlEditStep>& steps, const std::filesystem::path& file,
                                  std::optional<std::string_view> text);
// An editor change list; `label` names the file in a conflict.
std::string render_toml_live_edit(const TomlEditorDiff& diff, std::string_view label, const std::filesystem::path& file,
                                  std::optional<std::string_view> text);

}  // namespace vellmar::formats
