#include "services/provider/custom_icons.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "database/sqlite.h"
#include "formats/png_icon.h"

namespace vellmar::services::provider {

VELLMAR_RECORD_DEF(AddCustomIconResult, "AddCustomIconResult",
                   field<&AddCustomIconResult::icon_>("icon"),
                   field<&AddCustomIconResult::existed_>("existed"))

namespace {

// A random version-4 UUID, lower-case and hyphenated.
std::string new_icon_id() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw AppError::message("随机数生成失败");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::int64_t icon_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> icon_setting(sqlite3* conn, std::string_view key) {
  database::Statement st(conn, "SELECT value FROM settings WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.get_opt_text(0);
}

std::optional<json::value> parse_icon_setting(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::size_t clear_provider_icons(sqlite3* conn) {
  struct Row {
    std::string id, app, icon;
  };
  std::vector<Row> rows;
  {
    database::Statement st(conn, "SELECT id, app_type, icon FROM providers WHERE icon LIKE 'data:%'");
    while (st.step()) rows.push_back({st.get_text(0), st.get_text(1), st.get_text(2)});
  }
  std::size_t cleared = 0;
  for (const Row& row : rows) {
    if (formats::is_valid_png_icon_data_url(row.icon)) continue;
    database::Statement st(conn, "UPDATE providers SET icon = NULL, icon_color = NULL WHERE id = ?1 AND app_type = ?2");
    st.bind(1, row.id).bind(2, row.app).run();
    ++cleared;
  }
  return cleared;
}

std::size_t clear_universal_provider_icons(sqlite3* conn) {
  std::optional<std::string> text = icon_setting(conn, "universal_providers");
  if (!text) return 0;
  std::optional<json::value> parsed = parse_icon_setting(*text);
  if (!parsed || !parsed->is_object()) return 0;
  std::size_t cleared = 0;
  for (auto& member : parsed->get_object()) {
    json::object* record = member.value().if_object();
    const json::value* icon = record ? record->if_contains("icon") : nullptr;
    if (!icon || !icon->is_string()) continue;
    const std::string_view icon_text(icon->get_string());
    if (!formats::is_inline_icon(icon_text) || formats::is_valid_png_icon_data_url(icon_text)) continue;
    record->stable_erase("icon");
    record->stable_erase("iconColor");
    ++cleared;
  }
  if (cleared > 0) {
    database::Statement st(conn, "UPDATE settings SET value = ?1 WHERE key = 'universal_providers'");
    st.bind(1, json::to_compact(*parsed)).run();
  }
  return cleared;
}

std::size_t clear_library_icons(sqlite3* conn) {
  std::optional<std::string> text = icon_setting(conn, database::CUSTOM_ICONS_KEY);
  if (!text) return 0;
  std::optional<json::value> parsed = parse_icon_setting(*text);
  if (!parsed || !parsed->is_array()) return 0;
  json::array kept;
  for (const json::value& element : parsed->get_array()) {
    const json::object* entry = element.if_object();
    const json::value* data = entry ? entry->if_contains("data") : nullptr;
    if (data && data->is_string() && formats::is_valid_png_icon_data_url(std::string_view(data->get_string())))
      kept.push_back(element);
  }
  const std::size_t dropped = parsed->get_array().size() - kept.size();
  if (dropped > 0) {
    database::Statement st(conn, "UPDATE settings SET value = ?1 WHERE key = ?2");
    st.bind(1, json::to_compact(json::value(std::move(kept)))).bind(2, database::CUSTOM_ICONS_KEY).run();
  }
  return dropped;
}

}  // namespace

AddCustomIconResult add_custom_icon_entry(const database::Database& db, std::string_view name, std::string_view data) {
  std::string checked_name = database::check_custom_icon_name(name);
  if (!formats::is_valid_png_icon_data_url(data))
    throw AppError::localized("provider.icon.invalid", "自定义图标无效，请重新上传",
                              "The custom icon is invalid, please upload it again");
  database::CustomIconTable table(db);
  std::vector<database::CustomIconEntry> icons = table.get_custom_icons();
  auto same = std::find_if(icons.begin(), icons.end(), [&](const auto& e) { return e.data_ == data; });
  if (same != icons.end()) return {*same, true};
  if (icons.size() >= CUSTOM_ICON_LIBRARY_CAPACITY)
    throw AppError::localized("customIcon.libraryFull",
                              fmt::format("「我的图标」最多存 {} 个，请先删掉一些", CUSTOM_ICON_LIBRARY_CAPACITY),
                              fmt::format("My Icons holds up to {} icons, please delete some first", CUSTOM_ICON_LIBRARY_CAPACITY));
  database::CustomIconEntry entry;
  entry.id_ = new_icon_id();
  entry.name_ = std::move(checked_name);
  entry.data_ = std::string(data);
  entry.created_at_ = icon_now_ms();
  icons.insert(icons.begin(), entry);
  table.save_custom_icons(icons);
  return {std::move(entry), false};
}

std::size_t migrate_inline_icons(sqlite3* conn) {
  std::size_t total = clear_provider_icons(conn);
  total += clear_universal_provider_icons(conn);
  total += clear_library_icons(conn);
  if (total > 0) spdlog::warn("导入的数据里有 {} 个无效的自定义图标，已清空", total);
  return total;
}

}  // namespace vellmar::services::provider
