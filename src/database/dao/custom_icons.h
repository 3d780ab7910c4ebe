// The custom icon library ("My Icons"): one JSON array of `CustomIconEntry` under the settings key
// "custom_icons", in library order (operations declared on `Database` in database.h). Edits read, change
// and write the list under one hold of the connection lock, and refuse to run over a stored value that
// is not a JSON array rather than replacing it with an empty library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "database/database.h"
#include "model/record.h"

namespace vellmar::database {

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

}  // namespace vellmar::database
