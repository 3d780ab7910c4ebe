// Where OpenCode keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// The settings' override, else home + ".config" + "opencode".
std::filesystem::path get_opencode_config_dir();

}  // namespace vellmar::tools
