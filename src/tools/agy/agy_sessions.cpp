#include "tools/agy/agy_sessions.h"

namespace vellmar::tools {

std::vector<std::filesystem::path> drop_secondary_paths(const std::vector<AgySessionDirEntry>& entries) {
  std::vector<std::filesystem::path> dirs;
  dirs.reserve(entries.size());
  for (const auto& entry : entries) dirs.push_back(entry.first);
  return dirs;
}

}  // namespace vellmar::tools
