// Where Claude Code keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// The settings' override, else home + ".claude".
std::filesystem::path get_claude_config_dir();

// Claude Code's settings file in that folder: "settings.json", or the older "claude.json" when only that
// one exists.
std::filesystem::path get_claude_settings_path();

}  // namespace vellmar::tools
