// Stored providers and file-tree snapshots for the provider-service tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/provider.h"
#include "support/temp_home.h"

namespace vellmar::testing {

// A provider named by its id with `settings` (JSON text) and an optional category.
inline model::Provider stored_provider(std::string id, std::string_view settings,
                                       std::optional<std::string> category = {}) {
  model::Provider p;
  p.id_ = std::move(id);
  p.name_ = p.id_;
  p.settings_config_ = json::parse(settings);
  p.category_ = std::move(category);
  return p;
}

// Every regular file under `root` with its content, by relative path; names starting with `skip_prefix`
// (when given) are left out.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& root,
                                                      std::string_view skip_prefix = {}) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (!skip_prefix.empty() && entry.path().filename().string().rfind(skip_prefix, 0) == 0) continue;
    out[std::filesystem::relative(entry.path(), root).string()] = read_file(entry.path());
  }
  return out;
}

}  // namespace vellmar::testing
