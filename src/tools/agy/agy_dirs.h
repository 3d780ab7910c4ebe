// Where Antigravity keeps its configuration.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// home + ".gemini" + "antigravity"; nothing moves it.
std::filesystem::path get_agy_config_dir();

}  // namespace vellmar::tools
