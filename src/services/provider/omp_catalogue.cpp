#include "services/provider/omp_catalogue.h"

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/dao/providers.h"
#include "mode/switch_lock.h"
#include "services/provider/pi_catalogue.h"
#include "tools/omp/omp_models.h"

namespace vellmar::services::provider {

using model::AppType;
using model::Provider;

std::size_t sync_omp_providers_from_native(const database::Database& db) {
  return merge_native_catalogue(db, AppType::Omp, tools::omp_sync_providers(), "omp");
}

database::OrderedMap<Provider> list_omp_providers(const database::Database& db) {
  mode::SwitchLock::Guard guard = mode::SwitchLock::acquire("omp");
  try {
    sync_omp_providers_from_native(db);
  } catch (const AppError& e) {
    spdlog::warn("Failed to read Oh My Pi providers; showing saved catalog: {}", e.display());
  }
  return database::warn_skipped_rows(database::ProviderTable(db).load_providers(AppType::Omp, false),
                                     "Oh My Pi 供应商列表");
}

void prepare_omp_provider(Provider& provider) {
  tools::omp_validate_provider(provider.id_, provider.settings_config_);
  normalize_native_catalogue_provider(provider);
}

bool save_omp_provider(const database::Database& db, const Provider& provider) {
  database::ProviderTable(db).save_provider(AppType::Omp, provider);
  return true;
}

void omp_delete_provider(const database::Database& db, std::string_view id) {
  tools::omp_apply_provider_change(id, nullptr, false,
                                   [&] { database::ProviderTable(db).delete_provider(AppType::Omp, id); });
}

bool omp_save_provider(const database::Database& db, std::string_view id, const json::value& entry, bool must_be_new,
                       const Provider& provider) {
  tools::omp_apply_provider_change(id, &entry, must_be_new, [&] { save_omp_provider(db, provider); });
  return true;
}

}  // namespace vellmar::services::provider
