// Where Hermes keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// The settings' override; else, under a test home, home + ".hermes"; else HERMES_HOME (trimmed, not blank);
// else LOCALAPPDATA (trimmed, not blank) + "hermes"; else home + "AppData" + "Local" + "hermes".
std::filesystem::path get_hermes_config_dir();

}  // namespace vellmar::tools
