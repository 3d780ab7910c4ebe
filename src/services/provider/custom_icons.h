// The custom icon library ("My Icons"): adding an uploaded PNG icon, and clearing inline icons that fail
// the PNG check out of imported data. Listing, renaming and deleting are the table's own
// (database/dao/custom_icons.h).
#pragma once

#include <cstddef>
#include <string_view>

#include <sqlite3.h>

#include "database/dao/custom_icons.h"
#include "model/record.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

inline constexpr std::size_t CUSTOM_ICON_LIBRARY_CAPACITY = 100;

struct AddCustomIconResult {
  database::CustomIconEntry icon_;
  bool existed_ = false;  // the same image was already in the library

  bool operator==(const AddCustomIconResult&) const = default;
};
VELLMAR_RECORD(AddCustomIconResult);

// In order: the name rule (check_custom_icon_name), the PNG data-URL check (localized
// "provider.icon.invalid"), then the library: an entry with the same data byte for byte is answered as it
// is (existed, nothing written); a full library (100 entries) refuses with "customIcon.libraryFull";
// otherwise a new entry (random version-4 id, trimmed name, data, current time in milliseconds) goes to
// the front and the library is saved. A library that cannot be read counts as empty, as when listing.
AddCustomIconResult add_custom_icon_entry(const database::Database& db, std::string_view name, std::string_view data);

// Clears the inline icons that fail the PNG check from an imported database, on its own connection:
// providers' `icon` and `icon_color`, universal providers' `icon` and `iconColor`, and the library's
// elements that are not objects with valid `data`. Valid icons are never touched. Logs a warning with the
// total when it is above 0 and returns it. A failed statement throws AppError Database; the changes made
// before it stay.
std::size_t migrate_inline_icons(sqlite3* conn);

}  // namespace vellmar::services::provider
