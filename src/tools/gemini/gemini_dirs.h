// Where the Gemini CLI keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// The settings' override, else home + ".gemini". It need not exist.
std::filesystem::path get_gemini_config_dir();
// ".env" in that directory.
std::filesystem::path get_gemini_env_path();
// "settings.json" in that directory.
std::filesystem::path get_gemini_settings_path();

}  // namespace vellmar::tools
