// Where Hermes keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// Hermes's configuration directory, first match wins: the settings override; ".hermes" under the home
// directory when a test home is set; HERMES_HOME (invalid UTF-8 replaced, trimmed, not blank); else
// "hermes" under the local application-data folder: LOCALAPPDATA (converted and trimmed the same way,
// not blank), else home + "AppData" + "Local". Never fails; the directory need not exist.
std::filesystem::path get_hermes_config_dir();

}  // namespace vellmar::tools
