#include "tools/opencode/opencode_dirs.h"

#include "settings/tool_dirs.h"

namespace vellmar::tools {

std::filesystem::path get_opencode_config_dir() { return settings::tool_dirs::config_dir(model::AppType::OpenCode); }

}  // namespace vellmar::tools
