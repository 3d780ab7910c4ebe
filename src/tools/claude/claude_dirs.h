// Where Claude Code keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// The settings' override, else home + ".claude".
std::filesystem::path get_claude_config_dir();

}  // namespace vellmar::tools
