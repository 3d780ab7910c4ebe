// The custom icon library ("My Icons"): one JSON array of `CustomIconEntry` under the settings key
// "custom_icons", in library order (`CustomIconTable`). Edits read, change
// and write the list under one hold of the connection lock, and refuse to run over a stored value that
// is not a JSON array rather than replacing it with an empty library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/record.h"

namespace vellmar::database {

class Database;

inline constexpr std::string_view CUSTOM_ICONS_KEY = "custom_icons";
inline constexpr std::size_t CUSTOM_ICON_NAME_MAX_CHARS = 64;

// Keys: id, name, data (a data URL), createdAt (absent reads as 0), then any other keys in their order.
struct CustomIconEntry {
  std::string id_;
  std::string name_;
  std::string data_;
  std::int64_t created_at_ = 0;
  json::object extra_;

  bool operator==(const CustomIconEntry&) const = default;
};
VELLMAR_RECORD(CustomIconEntry);

// The icon-name rule shared with adding an icon: the trimmed name, or the localized errors
// "customIcon.nameEmpty" and "customIcon.nameTooLong" (more than 64 Unicode scalar values).
std::string check_custom_icon_name(std::string_view name);

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class CustomIconTable {
 public:
  explicit CustomIconTable(const Database& db) : db_(db) {}

  std::vector<CustomIconEntry> get_custom_icons() const;
  void save_custom_icons(const std::vector<CustomIconEntry>& icons) const;
  // Reads the library, lets `edit` change it and writes it back, under one hold of the lock (the icon
  // service adds icons with it). Refuses, writing nothing, when the stored value is not a JSON array.
  std::vector<CustomIconEntry> modify_custom_icons(
      const std::function<void(std::vector<CustomIconEntry>&)>& edit) const;
  void delete_custom_icon(std::string_view id) const;
  CustomIconEntry rename_custom_icon(std::string_view id, std::string_view name) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
