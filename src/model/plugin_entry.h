// One plugin as the plugin commands list it, for every tool's plugin catalogue. Written with its keys in
// this order; absent members are left out.
#pragma once

#include <optional>
#include <string>

#include "model/record.h"

namespace vellmar::model {

struct PluginEntry {
  std::string id_;
  std::string name_;
  std::string marketplace_;
  std::optional<std::string> display_name_;
  std::optional<std::string> version_;
  std::optional<std::string> description_;
  std::optional<std::string> category_;
  bool installed_ = false;
  bool enabled_ = false;
  std::optional<std::string> scope_;
  std::optional<std::string> project_path_;
  bool manageable_ = false;
  bool removable_ = false;
  bool installable_ = false;
  std::optional<std::string> installed_id_;
  std::optional<std::string> catalog_id_;
  std::optional<std::string> install_path_;
  std::optional<std::string> updated_at_;

  bool operator==(const PluginEntry&) const = default;
};
VELLMAR_RECORD(PluginEntry);

}  // namespace vellmar::model
