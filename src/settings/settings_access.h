// What a module reads and changes of the application settings, as an object handed to it: app/wiring gives
// every user the stored settings (settings/settings_store.h, StoredSettings), a test may give its own.
#pragma once

#include <functional>

#include "settings/app_settings.h"

namespace vellmar::settings {

class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  // A full copy of the current record.
  virtual AppSettings current() const = 0;
  // One change in the setter order: copy, change, normalise, save, swap. Throws the save's AppError (the
  // record stays as it was).
  virtual void modify(const std::function<void(AppSettings&)>& change) = 0;
};

}  // namespace vellmar::settings
