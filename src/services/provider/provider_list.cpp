#include "services/provider/provider_list.h"

#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "formats/json_patch.h"
#include "mode/switch_lock.h"
#include "services/provider/kimi_catalogue.h"
#include "services/provider/provider_guards.h"
#include "services/provider/omp_catalogue.h"
#include "services/provider/pi_catalogue.h"
#include "tools/codebuddy/codebuddy_models.h"
#include "tools/copilot/copilot_config.h"
#include "tools/copilot/copilot_providers.h"
#include "tools/dsh/dsh_provider_read.h"
#include "tools/mcode/mcode_config.h"

namespace vellmar::services::provider {

using model::AppType;
using model::Provider;
using ProviderMap = database::OrderedMap<Provider>;

namespace {


ProviderMap list_lenient_read(const database::Database& db, AppType app) {
  return database::warn_skipped_rows(database::ProviderTable(db).load_providers(app, false),
                                     fmt::format("{} 供应商列表", model::as_str(app)));
}

// A provider made from a catalogue entry: named by the entry's string "name" (Copilot: always the key).
Provider list_provider_from_entry(AppType app, const std::string& key, const json::value& entry) {
  Provider provider;
  provider.id_ = key;
  provider.name_ = key;
  if (app != AppType::Copilot && entry.is_object()) {
    if (const json::value* name = entry.get_object().if_contains("name"); name && name->is_string())
      provider.name_ = std::string(name->get_string());
  }
  provider.settings_config_ = entry;
  return provider;
}

json::object list_read_generic_catalogue(AppType app) {
  switch (app) {
    case AppType::Kimi:
      return read_kimi_provider_catalogue();
    case AppType::MCode:
      return tools::mcode_read_providers();
    case AppType::Dsh:
      return tools::read_dsh_providers();
    case AppType::CodeBuddy:
      return tools::codebuddy_read_live_models();
    default:
      return {};
  }
}

}  // namespace

bool should_import_live_providers(const database::Database& db, model::AppType app) {
  if (model::app_capabilities(app).additive && app != model::AppType::Copilot) return false;
  return !database::ProviderTable(db).has_providers_for_app(app);
}

ProviderMap merge_native_catalogue_providers(const database::Database& db, AppType app, const json::object& catalogue,
                                             const std::map<std::string, std::string>& account_labels) {
  database::ProviderTable table(db);
  ProviderMap providers;
  try {
    providers = table.get_all_providers(app);
  } catch (const AppError& e) {
    spdlog::warn("Not merging native {} providers: {}", model::as_str(app), e.display());
    return list_lenient_read(db, app);
  }
  for (const auto& item : catalogue) {
    std::string key(item.key());
    if (!providers.contains(key)) providers.insert_or_assign(key, list_provider_from_entry(app, key, item.value()));
  }
  for (auto& [id, provider] : providers) {
    const json::value* entry = catalogue.if_contains(id);
    if (entry) {
      provider.settings_config_ = *entry;
      if (entry->is_object()) {
        if (const json::value* name = entry->get_object().if_contains("name"); name && name->is_string())
          provider.name_ = std::string(name->get_string());
      }
    }
    model::provider_meta_mut(provider).live_config_managed_ = entry != nullptr;
    if (app == AppType::Kimi) {
      auto label = account_labels.find(id);
      apply_kimi_account_presentation(provider, label == account_labels.end() ? std::nullopt
                                                                              : std::optional<std::string>(label->second));
    }
    table.save_provider(app, provider);
  }
  return providers;
}

ProviderMap merge_copilot_providers(const database::Database& db) {
  database::ProviderTable table(db);
  ProviderMap providers;
  try {
    providers = table.get_all_providers(AppType::Copilot);
  } catch (const AppError& e) {
    spdlog::warn("Not merging Copilot providers.json: {}", e.display());
    return list_lenient_read(db, AppType::Copilot);
  }
  json::object catalogue;
  try {
    catalogue = tools::read_copilot_provider_catalogue();
  } catch (const AppError& e) {
    spdlog::warn("Could not refresh Copilot providers.json: {}", e.display());
    return providers;
  }
  for (const auto& item : catalogue) {
    std::string key(item.key());
    if (!providers.contains(key))
      providers.insert_or_assign(key, list_provider_from_entry(AppType::Copilot, key, item.value()));
  }
  for (auto& [id, provider] : providers) {
    const json::value settings_before = provider.settings_config_;
    const std::optional<bool> managed_before =
        provider.meta_ ? provider.meta_->live_config_managed_ : std::optional<bool>();
    if (!provider.is_official()) {
      if (std::optional<json::object> upgraded = tools::copilot_build_provider_env(provider.settings_config_))
        provider.settings_config_ = std::move(*upgraded);
    }
    const json::value* entry = catalogue.if_contains(id);
    const bool merged = entry && !provider.is_copilot_official_card();
    if (merged) {
      json::object& settings = provider.settings_config_.get_object();
      const json::object* source = entry->if_object();
      const json::value* definition = source ? source->if_contains("provider") : nullptr;
      const json::value* models = source ? source->if_contains("models") : nullptr;
      settings["provider"] = definition ? *definition : json::value(nullptr);
      settings["models"] = models ? *models : json::value(nullptr);
    }
    model::provider_meta_mut(provider).live_config_managed_ = merged;
    if (!formats::json_values_equal(provider.settings_config_, settings_before) ||
        managed_before != std::optional<bool>(merged))
      table.save_provider(AppType::Copilot, provider);
  }
  return providers;
}

ProviderMap list_providers(const database::Database& db, AppType app) {
  const std::optional<mode::SwitchLock::Guard> native_guard = acquire_native_app_lock(app);
  switch (app) {
    case AppType::Copilot:
      return merge_copilot_providers(db);
    case AppType::Omp:
      return list_omp_providers(db);
    case AppType::Pi:
      return list_pi_providers(db);
    case AppType::Kimi:
    case AppType::MCode:
    case AppType::Dsh:
    case AppType::CodeBuddy: {
      json::object catalogue = list_read_generic_catalogue(app);
      std::map<std::string, std::string> labels;
      if (app == AppType::Kimi) labels = kimi_account_labels();
      return merge_native_catalogue_providers(db, app, catalogue, labels);
    }
    default:
      return list_lenient_read(db, app);
  }
}

std::vector<database::UnreadableRow> list_unreadable_providers(const database::Database& db, AppType app) {
  return database::ProviderTable(db).load_providers(app, false).unreadable;
}

}  // namespace vellmar::services::provider
