#include "tools/copilot/copilot_live_read.h"

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "tools/copilot/copilot_mcp.h"
#include "tools/copilot/copilot_providers.h"

namespace vellmar::tools {

json::value copilot_read_live_config() {
  const std::optional<json::value> settings = read_lenient_json_file(get_copilot_settings_path());
  if (!settings)
    throw AppError::localized("copilot.config.missing", "GitHub Copilot CLI 配置文件不存在",
                              "GitHub Copilot CLI configuration file is missing");
  std::set<std::string> names;
  try {
    names = copilot_provider_names(read_copilot_providers_file(get_copilot_providers_path()));
  } catch (const std::exception&) {
    names.clear();
  }
  json::object env;
  if (const json::object* root = settings->if_object()) {
    if (const json::value* model = root->if_contains("model"); model && model->is_string()) {
      const std::string_view raw = model->get_string();
      if (!text::trim(raw).empty()) {
        const std::size_t slash = raw.find('/');
        const bool prefixed = slash != std::string_view::npos && slash > 0 &&
                              names.count(std::string(raw.substr(0, slash))) > 0;
        if (!prefixed) env["COPILOT_MODEL"] = raw;
      }
    }
  }
  json::object out;
  out["env"] = std::move(env);
  return out;
}

}  // namespace vellmar::tools
