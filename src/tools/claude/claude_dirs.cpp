#include "tools/claude/claude_dirs.h"

#include "settings/tool_dirs.h"

namespace vellmar::tools {

std::filesystem::path get_claude_config_dir() { return settings::tool_dirs::config_dir(model::AppType::Claude); }

}  // namespace vellmar::tools
