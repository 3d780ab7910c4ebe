// Sets applications' configuration-directory overrides in the settings store, as the settings page would
// (without writing settings.json), and clears them again when the object goes. An application without
// such a settings field is passed over.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "model/app_type.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace vellmar::testing {

// Sets (or, given none, clears) one application's override in the settings store.
inline void set_config_dir_override(model::AppType app, std::optional<std::string> dir) {
  auto guard = settings::settings_store_write();
  if (std::optional<std::string>* field = settings::config_dir_override_field(*guard, app)) *field = std::move(dir);
}

class ScopedConfigDirOverrides {
 public:
  explicit ScopedConfigDirOverrides(std::map<model::AppType, std::string> values) : values_(std::move(values)) {
    for (const auto& [app, dir] : values_) set_config_dir_override(app, dir);
  }
  ScopedConfigDirOverrides(model::AppType app, std::string dir) : ScopedConfigDirOverrides({{app, std::move(dir)}}) {}
  ~ScopedConfigDirOverrides() {
    for (const auto& [app, dir] : values_) set_config_dir_override(app, std::nullopt);
  }
  ScopedConfigDirOverrides(const ScopedConfigDirOverrides&) = delete;
  ScopedConfigDirOverrides& operator=(const ScopedConfigDirOverrides&) = delete;

 private:
  std::map<model::AppType, std::string> values_;
};

}  // namespace vellmar::testing
