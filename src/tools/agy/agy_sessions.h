// Antigravity's session store as the session manager lists it.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace vellmar::tools {

// A session directory with the optional second path found for it.
using AgySessionDirEntry = std::pair<std::filesystem::path, std::optional<std::filesystem::path>>;

// The directories of the entries, in order; the second paths are dropped.
std::vector<std::filesystem::path> drop_secondary_paths(const std::vector<AgySessionDirEntry>& entries);

}  // namespace vellmar::tools
