#include "services/provider/common_config_snippet.h"

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "database/dao/providers.h"
#include "database/dao/settings_table.h"
#include "database/database.h"
#include "model/provider.h"
#include "services/provider/provider_current.h"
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

std::string extract_common_config_from_current(const database::Database& db, model::AppType app) {
  const std::string id = current_provider(db, app);
  if (id.empty()) throw AppError::message("No current provider");
  const database::LoadedRows<model::Provider> listing = database::ProviderTable(db).load_providers(app, false);
  const std::optional<model::Provider> provider = database::look_up(listing, id);
  if (!provider) throw AppError::message("Provider " + id + " not found");
  return extract_common_config_snippet(app, provider->settings_config_);
}

void migrate_legacy_common_config(const database::Database& db, model::AppType app, std::string_view snippet) {
  if (model::app_capabilities(app).additive || text::trim(snippet).empty()) return;
  const tools::CommonConfigSnippet* tool = tools::common_config_snippet(app);
  if (!tool) return;
  const database::ProviderTable table(db);
  for (const auto& [id, provider] : table.get_all_providers(app)) {
    if (provider.meta_ && provider.meta_->common_config_enabled_) continue;
    if (!tool->holds(provider.settings_config_, snippet)) continue;
    model::Provider marked = provider;
    model::provider_meta_mut(marked).common_config_enabled_ = true;
    try {
      marked.settings_config_ = strip_common_config_snippet(app, marked.settings_config_, snippet);
    } catch (const AppError& e) {
      spdlog::warn("Failed to normalize legacy common config for {} provider '{}': {}", model::as_str(app), id,
                   e.display());
    }
    table.save_provider(app, marked);
  }
}

void normalize_common_config_for_app(const database::Database& db, model::AppType app) {
  if (model::app_capabilities(app).additive) return;
  const std::optional<std::string> snippet = database::SettingsTable(db).get_common_config_snippet(app);
  if (!snippet || text::trim(*snippet).empty()) return;
  migrate_legacy_common_config(db, app, *snippet);
}

std::string extract_common_config_snippet(model::AppType app, const json::value& settings) {
  const tools::CommonConfigSnippet* tool = tools::common_config_snippet(app);
  return tool ? tool->extract(settings) : std::string();
}

}  // namespace vellmar::services::provider
