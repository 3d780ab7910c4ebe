#include "tools/workbuddy/workbuddy_config.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/text.h"

namespace vellmar::tools {

std::filesystem::path get_workbuddy_config_dir() {
  if (const char* raw = std::getenv("WORKBUDDY_CONFIG_DIR"); raw && text::is_valid_utf8(raw)) {
    std::string_view trimmed = text::trim(raw);
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  return paths::get_home_dir() / ".workbuddy";
}

}  // namespace vellmar::tools
