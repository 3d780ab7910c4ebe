// The current provider of an application: the database's `is_current` row read through its cache, and
// the effective current provider that prefers the id the device-local settings name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::database {

class Database;

// `cached_current_provider_id`: the `current_provider_by_app` cache in front of the is_current query.
std::optional<std::string> cached_current_provider_id(const Database& db, std::string_view app);

// What the effective current provider needs from the settings store. The settings subsystem supplies it.
struct CurrentProviderSettings {
  // The id the settings name for `app` (read lock), or nothing; nothing for applications without a field.
  std::function<std::optional<std::string>(std::string_view app)> read;
  // Under the settings write lock: clears the field of `app` only when it still holds `stale_id`, then
  // normalises and saves. Throws AppError when the save fails.
  std::function<void(std::string_view app, const std::string& stale_id)> clear_if_equals;
};

// The settings' id while that provider still exists, else the database's current provider. A stale
// settings id is logged and cleared (best effort); database errors propagate. No settings lock is held
// across a database call.
std::optional<std::string> get_effective_current_provider(const Database& db, std::string_view app,
                                                          const CurrentProviderSettings& settings);

}  // namespace vellmar::database
