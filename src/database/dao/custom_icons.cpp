#include "database/dao/custom_icons.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "database/backup.h"
#include "database/dao/rows.h"
#include "database/database.h"

namespace vellmar::database {

VELLMAR_RECORD_DEF(CustomIconEntry, "CustomIconEntry",
                   field<&CustomIconEntry::id_>("id"),
                   field<&CustomIconEntry::name_>("name"),
                   field<&CustomIconEntry::data_>("data"),
                   field<&CustomIconEntry::created_at_>("createdAt").defaulted(),
                   field<&CustomIconEntry::extra_>("").catch_all())

namespace {

struct Library {
  std::vector<CustomIconEntry> entries;
  std::optional<std::string> unreadable;  // why the stored text is not a JSON array
};

Library read_library(const Database::ConnGuard& conn) {
  auto st = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  st->bind(1, CUSTOM_ICONS_KEY);
  if (!st->step()) return {};
  std::optional<std::string> text = st->get_opt_text(0);
  if (!text) return {};
  Library lib;
  json::Detailed parsed;
  try {
    parsed = json::parse_detailed(*text);
  } catch (const std::exception& e) {
    lib.unreadable = e.what();
    return lib;
  }
  if (!parsed.root.is_array()) {
    lib.unreadable = "not a JSON array";
    return lib;
  }
  const json::array& items = parsed.root.get_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An entry that repeats one of its own keys does not decode.
    bool repeated = false;
    for (const json::Duplicate& d : parsed.duplicates)
      repeated = repeated || d.object_path == json::Path{json::PathElem{i}};
    if (repeated) continue;
    CustomIconEntry entry;
    if (model::try_decode(items[i], entry)) lib.entries.push_back(std::move(entry));
  }
  return lib;
}

void write_library(const Database::ConnGuard& conn, const std::vector<CustomIconEntry>& icons) {
  std::string text;
  try {
    text = model::to_text(icons);
  } catch (const std::exception& e) {
    throw AppError::config(fmt::format("JSON serialization failed: {}", e.what()));
  }
  Statement st(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
  st.bind(1, CUSTOM_ICONS_KEY).bind(2, text).run();
}

// The library for an edit: a stored value that cannot be read is kept, and the edit refused.
std::vector<CustomIconEntry> read_for_edit(const Database::ConnGuard& conn) {
  Library lib = read_library(conn);
  if (lib.unreadable)
    throw AppError::database(fmt::format("图标库数据无法解析，已保持原样未改动: {}", *lib.unreadable));
  return std::move(lib.entries);
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string check_custom_icon_name(std::string_view name) {
  // Unicode white space too: a name pasted with an ideographic space keeps none of it.
  std::string_view trimmed = detail::trim_unicode_space(name);
  if (trimmed.empty())
    throw AppError::localized("customIcon.nameEmpty", "请给图标起个名字", "Please name the icon");
  if (scalar_count(trimmed) > CUSTOM_ICON_NAME_MAX_CHARS)
    throw AppError::localized("customIcon.nameTooLong",
                              fmt::format("图标名称不能超过 {} 个字符", CUSTOM_ICON_NAME_MAX_CHARS),
                              fmt::format("The icon name cannot exceed {} characters", CUSTOM_ICON_NAME_MAX_CHARS));
  return std::string(trimmed);
}

std::vector<CustomIconEntry> CustomIconTable::get_custom_icons() const {
  Library lib;
  {
    auto conn = db_.lock_conn();
    lib = read_library(conn);
  }
  if (lib.unreadable) spdlog::warn("图标库数据无法解析，按空库处理");
  return std::move(lib.entries);
}

void CustomIconTable::save_custom_icons(const std::vector<CustomIconEntry>& icons) const {
  auto conn = db_.lock_conn();
  write_library(conn, icons);
}

std::vector<CustomIconEntry> CustomIconTable::modify_custom_icons(
    const std::function<void(std::vector<CustomIconEntry>&)>& edit) const {
  auto conn = db_.lock_conn();
  std::vector<CustomIconEntry> icons = read_for_edit(conn);
  edit(icons);
  write_library(conn, icons);
  return icons;
}

void CustomIconTable::delete_custom_icon(std::string_view id) const {
  auto conn = db_.lock_conn();
  std::vector<CustomIconEntry> icons = read_for_edit(conn);
  const std::size_t before = icons.size();
  std::erase_if(icons, [&](const CustomIconEntry& e) { return e.id_ == id; });
  if (icons.size() == before) return;
  write_library(conn, icons);
}

CustomIconEntry CustomIconTable::rename_custom_icon(std::string_view id, std::string_view name) const {
  std::string checked = check_custom_icon_name(name);
  auto conn = db_.lock_conn();
  std::vector<CustomIconEntry> icons = read_for_edit(conn);
  auto it = std::find_if(icons.begin(), icons.end(), [&](const CustomIconEntry& e) { return e.id_ == id; });
  if (it == icons.end())
    throw AppError::localized("customIcon.notFound", "这个图标已经不在「我的图标」里了",
                              "This icon is no longer in My Icons");
  it->name_ = std::move(checked);
  CustomIconEntry updated = *it;
  write_library(conn, icons);
  return updated;
}

}  // namespace vellmar::database
