// Where WorkBuddy keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// WORKBUDDY_CONFIG_DIR (trimmed) when it is set and not blank, else home + ".workbuddy". Never fails; the
// directory need not exist.
std::filesystem::path get_workbuddy_config_dir();

}  // namespace vellmar::tools
