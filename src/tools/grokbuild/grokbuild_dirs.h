// Where Grok Build keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// The settings' override, else home + ".grok". It need not exist.
std::filesystem::path get_grokbuild_config_dir();

}  // namespace vellmar::tools
