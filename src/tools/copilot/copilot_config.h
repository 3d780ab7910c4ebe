// Where the GitHub Copilot command line keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// COPILOT_HOME exactly as set (no trimming, no "~" expansion) when it is set and not empty, else home +
// ".copilot". Never fails; the directory need not exist.
std::filesystem::path get_copilot_config_dir();

}  // namespace vellmar::tools
