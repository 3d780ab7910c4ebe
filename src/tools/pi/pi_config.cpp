#include "tools/pi/pi_config.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/paths.h"
#include "settings/tool_dirs.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

sfs::path absolute_or_fail(sfs::path dir, std::string_view source) {
  if (!dir.is_absolute())
    throw AppError::invalid_input(fmt::format("{} must resolve to an absolute directory: {}", source, dir.string()));
  return dir;
}

}  // namespace

sfs::path get_pi_agent_dir() {
  if (auto dir = settings::tool_dirs::get_config_dir_override(model::AppType::Pi))
    return absolute_or_fail(*dir, "Pi settings override");
  const char* env = std::getenv("PI_CODING_AGENT_DIR");
  if (env && *env) return absolute_or_fail(sfs::path(env), "PI_CODING_AGENT_DIR");
  return absolute_or_fail(paths::get_home_dir() / ".pi" / "agent", "Pi default");
}

}  // namespace vellmar::tools
