#include "tools/gemini/gemini_dirs.h"

#include "settings/tool_dirs.h"

namespace vellmar::tools {

std::filesystem::path get_gemini_config_dir() { return settings::tool_dirs::config_dir(model::AppType::Gemini); }

std::filesystem::path get_gemini_env_path() { return get_gemini_config_dir() / ".env"; }

std::filesystem::path get_gemini_settings_path() { return get_gemini_config_dir() / "settings.json"; }

}  // namespace vellmar::tools
