#include "services/provider/common_config_snippet.h"

#include "core/text.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace vellmar::services::provider {

json::value strip_common_config_snippet(model::AppType app, const json::value& settings_config,
                                        std::string_view snippet) {
  std::string_view trimmed = text::trim(snippet);
  if (trimmed.empty()) return settings_config;
  const tools::CommonConfigSnippet* tool = tools::common_config_snippet(app);
  if (!tool) return settings_config;
  return tool->strip(settings_config, trimmed);
}

std::string extract_common_config_snippet(model::AppType app, const json::value& settings) {
  const tools::CommonConfigSnippet* tool = tools::common_config_snippet(app);
  return tool ? tool->extract(settings) : std::string();
}

}  // namespace vellmar::services::provider
