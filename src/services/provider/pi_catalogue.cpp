#include "services/provider/pi_catalogue.h"

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "database/dao/providers.h"
#include "formats/json_patch.h"
#include "mode/switch_lock.h"
#include "tools/pi/pi_models.h"

namespace vellmar::services::provider {

using model::AppType;
using model::Provider;

void normalize_native_catalogue_provider(Provider& provider) {
  provider.in_failover_queue_ = false;
  if (!provider.meta_) return;
  model::ProviderMeta kept;
  kept.usage_script_ = provider.meta_->usage_script_;
  kept.is_partner_ = provider.meta_->is_partner_;
  kept.partner_promotion_key_ = provider.meta_->partner_promotion_key_;
  provider.meta_ = std::move(kept);
}

std::optional<std::string> pi_config_display_name(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::value* name = entry.get_object().if_contains("name");
  if (!name || !name->is_string() || text::trim(name->get_string()).empty()) return std::nullopt;
  return std::string(name->get_string());
}

void apply_pi_native_config(Provider& provider, const json::value& entry) {
  if (std::optional<std::string> name = pi_config_display_name(entry)) provider.name_ = std::move(*name);
  provider.settings_config_ = entry;
}

std::size_t merge_native_catalogue(const database::Database& db, AppType app, const json::object& catalogue,
                                   std::string_view icon) {
  database::ProviderTable table(db);
  database::OrderedMap<Provider> stored = table.get_all_providers(app);
  std::size_t saved = 0;
  for (const auto& item : catalogue) {
    std::string key(item.key());
    const Provider* existing = stored.find(key);
    Provider provider;
    if (existing) {
      provider = *existing;
    } else {
      provider.id_ = key;
      provider.name_ = key;
      provider.category_ = "custom";
      provider.icon_ = std::string(icon);
    }
    const std::string name_before = provider.name_;
    const json::value settings_before = provider.settings_config_;
    apply_pi_native_config(provider, item.value());
    if (existing && provider.name_ == name_before &&
        formats::json_values_equal(provider.settings_config_, settings_before))
      continue;
    table.save_provider(app, provider);
    ++saved;
  }
  return saved;
}

std::size_t sync_pi_providers_from_native(const database::Database& db, const json::object& catalogue) {
  return merge_native_catalogue(db, AppType::Pi, catalogue, "pi");
}

database::OrderedMap<Provider> list_pi_providers(const database::Database& db) {
  mode::SwitchLock::Guard guard = mode::SwitchLock::acquire("pi");
  std::optional<json::object> catalogue;
  try {
    catalogue = tools::load_pi_state();
  } catch (const AppError& e) {
    spdlog::warn("Failed to read Pi providers; showing saved catalog: {}", e.display());
  }
  if (catalogue) {
    try {
      sync_pi_providers_from_native(db, *catalogue);
    } catch (const AppError& e) {
      spdlog::warn("Failed to sync Pi providers from native config: {}", e.display());
    }
  }
  return database::warn_skipped_rows(database::ProviderTable(db).load_providers(AppType::Pi, false), "Pi 供应商列表");
}

}  // namespace vellmar::services::provider
