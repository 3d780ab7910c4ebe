#include "tools/copilot/copilot_config.h"

#include <cstdlib>

#include "core/paths.h"

namespace vellmar::tools {

std::filesystem::path get_copilot_config_dir() {
  const char* raw = std::getenv("COPILOT_HOME");
  if (raw && *raw) return std::filesystem::path(raw);
  return paths::get_home_dir() / ".copilot";
}

}  // namespace vellmar::tools
