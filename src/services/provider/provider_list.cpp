#include "services/provider/provider_list.h"

#include "database/dao/providers.h"
#include "database/database.h"

namespace vellmar::services::provider {

bool should_import_live_providers(const database::Database& db, model::AppType app) {
  if (model::app_capabilities(app).additive && app != model::AppType::Copilot) return false;
  return !database::ProviderTable(db).has_providers_for_app(app);
}

}  // namespace vellmar::services::provider
