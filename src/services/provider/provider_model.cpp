#include "services/provider/provider_model.h"

#include <fmt/format.h>

#include "core/error.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "tools/agy/agy_gateway.h"
#include "tools/codex/codex_provider.h"
#include "tools/gemini/gemini_live.h"

namespace vellmar::services::provider {

namespace {

bool counts_as_official(model::AppType app, const model::Provider& p) {
  switch (app) {
    case model::AppType::Codex: return p.is_official() || tools::is_codex_official_auth(p);
    case model::AppType::Gemini: return p.is_official() || tools::is_gemini_google_official(p);
    case model::AppType::Agy: return tools::is_agy_official_provider(p);
    case model::AppType::Copilot: return p.is_copilot_official_card();
    default: return false;
  }
}

}  // namespace

std::optional<std::string> effective_provider_category(const database::Database& db, model::AppType app,
                                                       const std::optional<std::string>& id,
                                                       const std::optional<std::string>& fallback) {
  if (!id) return fallback;
  std::optional<model::Provider> stored = database::ProviderTable(db).get_provider_by_id(*id, app);
  if (stored && counts_as_official(app, *stored)) return std::string("official");
  return fallback;
}

std::vector<database::UnreadableRow> list_unreadable_provider_rows(const database::Database& db, model::AppType app) {
  return database::ProviderTable(db).load_providers(app, false).unreadable;
}

void route_switch_error(const std::optional<std::string>& failure) {
  if (failure) throw AppError::message(fmt::format("切换路由失败: {}", *failure));
}

std::string command_timeout_message(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return "Command timed out";
  return fmt::format("Command timed out after {}s", std::chrono::duration_cast<std::chrono::seconds>(*limit).count());
}

}  // namespace vellmar::services::provider
