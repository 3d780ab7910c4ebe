#include "tools/agy/agy_dirs.h"

#include "core/paths.h"

namespace vellmar::tools {

std::filesystem::path get_agy_config_dir() { return paths::get_home_dir() / ".gemini" / "antigravity"; }

}  // namespace vellmar::tools
