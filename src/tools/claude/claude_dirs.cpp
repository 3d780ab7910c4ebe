#include "tools/claude/claude_dirs.h"

#include "settings/tool_dirs.h"

namespace vellmar::tools {

std::filesystem::path get_claude_config_dir() { return settings::tool_dirs::config_dir(model::AppType::Claude); }

std::filesystem::path get_claude_settings_path() {
  const std::filesystem::path dir = get_claude_config_dir();
  std::filesystem::path settings = dir / "settings.json";
  std::filesystem::path legacy = dir / "claude.json";
  std::error_code ec;
  if (!std::filesystem::exists(settings, ec) && std::filesystem::exists(legacy, ec)) return legacy;
  return settings;
}

}  // namespace vellmar::tools
