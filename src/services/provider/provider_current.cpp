#include "services/provider/provider_current.h"

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "services/provider/kimi_catalogue.h"
#include "services/provider/provider_guards.h"
#include "tools/copilot/copilot_providers.h"

namespace vellmar::services::provider {

using model::AppType;

std::optional<std::string> native_current_provider_id(const database::Database& db, AppType app) {
  if (app == AppType::Copilot) {
    try {
      return tools::copilot_default_provider_name();
    } catch (const AppError& e) {
      spdlog::warn("读取 GitHub Copilot CLI 默认模型失败: {}", e.display());
      return std::nullopt;
    }
  }
  if (app == AppType::Kimi) return kimi_current_provider_id();
  if (model::app_capabilities(app).additive) return std::nullopt;
  return active_provider_for_app(db, app, true);
}

std::string current_provider(const database::Database& db, AppType app) {
  return native_current_provider_id(db, app).value_or(std::string());
}

}  // namespace vellmar::services::provider
