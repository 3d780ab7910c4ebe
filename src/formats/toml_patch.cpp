#include "formats/toml_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/error.h"
#include "core/text.h"

namespace vellmar::formats {

TomlPatchError TomlPatchError::parse(std::string path, std::size_t line, std::size_t column, std::string message) {
  TomlPatchError e;
  e.kind_ = Kind::Parse;
  e.text_ = fmt::format("cannot parse {} (line {}, column {}): {}", path, line, column, message);
  e.path_ = std::move(path);
  e.line_ = line;
  e.column_ = column;
  e.message_ = std::move(message);
  return e;
}

TomlPatchError TomlPatchError::shape(std::string path, TomlKeyPath key_path, std::string expected) {
  TomlPatchError e;
  e.kind_ = Kind::Shape;
  e.text_ = fmt::format("{} in {} is not a table", toml_key_path_text(key_path), path);
  e.path_ = std::move(path);
  e.key_path_ = std::move(key_path);
  e.expected_ = std::move(expected);
  return e;
}

TomlPatchError TomlPatchError::edit_conflict(std::string path, std::vector<std::string> keys) {
  TomlPatchError e;
  e.kind_ = Kind::EditConflict;
  e.text_ = TomlEditConflict{path, keys}.error_text();
  e.path_ = std::move(path);
  e.keys_ = std::move(keys);
  return e;
}

TomlDocument parse_toml_live_document(const std::filesystem::path& path, std::optional<std::string_view> text) {
  if (!text) return TomlDocument{};
  for (std::size_t k = 0; k < text->size();) {
    if (static_cast<unsigned char>((*text)[k]) < 0x80) {
      ++k;
      continue;
    }
    std::size_t n = text::utf8_sequence_length(*text, k);
    if (!n) {
      auto lc = toml_line_col(*text, k);
      throw TomlPatchError::parse(path_display(path), lc.line, lc.column, "不是 UTF-8 文本");
    }
    k += n;
  }
  try {
    return TomlDocument::parse(*text);
  } catch (const TomlParseFailure& f) {
    throw TomlPatchError::parse(path_display(path), f.error().line, f.error().column, f.error().message);
  }
}

namespace {

void require_key(const TomlKeyPath& path) {
  if (path.empty()) throw std::logic_error("patch paths must name a key, not the document root");
}

TomlKeyPath parent_of(const TomlKeyPath& path) { return TomlKeyPath(path.begin(), path.end() - 1); }

TomlTable* descend(TomlDocument& doc, const TomlKeyPath& path, const std::filesystem::path& file, bool create) {
  TomlTable* cur = &doc.root();
  for (std::size_t k = 0; k < path.size(); ++k) {
    TomlItem* item = cur->get(path[k]);
    if (!item) {
      if (!create) return nullptr;
      TomlTable fresh = TomlTable::standard();
      fresh.set_implicit(true);
      item = &cur->set(path[k], TomlItem(std::move(fresh)));
    }
    TomlTable* next = item->as_table_like();
    if (!next) throw TomlPatchError::shape(path_display(file), TomlKeyPath(path.begin(), path.begin() + k + 1));
    cur = next;
  }
  return cur;
}

// Replaces or inserts one key of a patch's `set`, keeping the old item's decoration in place.
void set_in_place(TomlTable& table, const std::string& key, TomlItem item) {
  TomlItem* old = table.get(key);
  if (old && old->is_value() && item.is_value()) {
    item.as_value()->decor() = old->as_value()->decor();
  } else if (old && old->is_table() && item.is_table()) {
    // The new table takes the old one's header line (its comments, spelling and place in the file).
    TomlTable header = TomlTable::standard();
    header.adopt_header_of(*old->as_table());
    table.set(key, std::move(item)).as_table()->adopt_header_of(header);
    return;
  }
  table.set(key, std::move(item));
}

}  // namespace

TomlTable* toml_table_at(TomlDocument& doc, const TomlKeyPath& path, const std::filesystem::path& file) {
  return descend(doc, path, file, false);
}

TomlTable& toml_table_at_or_create(TomlDocument& doc, const TomlKeyPath& path, const std::filesystem::path& file) {
  return *descend(doc, path, file, true);
}

void apply_toml_patch(TomlDocument& doc, const TomlLivePatch& patch, const std::filesystem::path& file) {
  for (const auto& p : patch.remove) require_key(p);
  for (const auto& [p, _] : patch.set) require_key(p);
  for (const auto& [p, _] : patch.set_if_absent) require_key(p);
  for (const auto& [p, _] : patch.remove_if_equal) require_key(p);

  auto is_set_path = [&](const TomlKeyPath& path) {
    return std::any_of(patch.set.begin(), patch.set.end(), [&](const auto& s) { return s.first == path; });
  };

  for (const auto& [table_path, accepts] : patch.remove_matching) {
    TomlTable* table = toml_table_at(doc, table_path, file);
    if (!table) continue;
    std::vector<std::string> doomed;
    for (const auto& e : table->entries()) {
      TomlKeyPath full = table_path;
      full.push_back(e.key.name);
      if (accepts(e.key.name) && !is_set_path(full)) doomed.push_back(e.key.name);
    }
    for (const auto& key : doomed) table->remove(key);
  }

  for (const auto& path : patch.remove) {
    if (is_set_path(path)) continue;
    TomlTable* parent = toml_table_at(doc, parent_of(path), file);
    if (parent) parent->remove(path.back());
  }

  for (const auto& [path, item] : patch.set) {
    TomlTable& parent = toml_table_at_or_create(doc, parent_of(path), file);
    set_in_place(parent, path.back(), item);
  }

  for (const auto& [path, item] : patch.set_if_absent) {
    TomlTable& parent = toml_table_at_or_create(doc, parent_of(path), file);
    if (!parent.contains(path.back())) parent.set(path.back(), item);
  }

  for (const auto& [path, values] : patch.remove_if_equal) {
    if (is_set_path(path)) continue;
    TomlTable* parent = toml_table_at(doc, parent_of(path), file);
    if (!parent) continue;
    const TomlItem* item = parent->get(path.back());
    const TomlValue* current = item ? item->as_value() : nullptr;
    if (!current) continue;
    bool equal = std::any_of(values.begin(), values.end(), [&](const TomlValue& v) { return toml_values_equal(*current, v); });
    if (equal) parent->remove(path.back());
  }
}

std::string render_toml_live_edit(const TomlLivePatch& patch, const std::filesystem::path& file,
                                  std::optional<std::string_view> text) {
  TomlDocument doc = parse_toml_live_document(file, text);
  apply_toml_patch(doc, patch, file);
  return doc.render();
}

std::string render_toml_live_edit(const std::vector<TomlEditStep>& steps, const std::filesystem::path& file,
                                  std::optional<std::string_view> text) {
  TomlDocument doc = parse_toml_live_document(file, text);
  for (const auto& step : steps) step(doc);
  return doc.render();
}

std::string render_toml_live_edit(const TomlEditorDiff& diff, std::string_view label, const std::filesystem::path& file,
                                  std::optional<std::string_view> text) {
  TomlDocument doc = parse_toml_live_document(file, text);
  if (auto conflict = apply_toml_editor_changes(doc, diff, label))
    throw TomlPatchError::edit_conflict(std::move(conflict->path), std::move(conflict->keys));
  return doc.render();
}

}  // namespace vellmar::formats
