#include "tools/grokbuild/grokbuild_dirs.h"

#include "settings/tool_dirs.h"

namespace vellmar::tools {

std::filesystem::path get_grokbuild_config_dir() { return settings::tool_dirs::config_dir(model::AppType::GrokBuild); }

}  // namespace vellmar::tools
