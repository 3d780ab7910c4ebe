#include "services/provider/provider_checks.h"

#include "tools/codebuddy/codebuddy_models.h"
#include "tools/dsh/dsh_provider_entries.h"
#include "tools/mcode/mcode_config.h"
#include "tools/workbuddy/workbuddy_models.h"

namespace vellmar::services::provider {

void dsh_validate_provider(std::string_view id, const json::value& settings) {
  tools::validate_dsh_provider_settings(id, settings);
}

void mcode_validate_provider(std::string_view key, const json::value& settings) {
  tools::validate_mcode_provider(key, settings);
}

void codebuddy_validate_provider(std::string_view model_id, const json::value& settings) {
  tools::codebuddy_validate_model(model_id, settings);
}

void validate_native_catalogue_provider(model::AppType app, std::string_view id, const json::value& settings) {
  switch (app) {
    case model::AppType::Dsh:
      dsh_validate_provider(id, settings);
      break;
    case model::AppType::MCode:
      mcode_validate_provider(id, settings);
      break;
    case model::AppType::CodeBuddy:
      codebuddy_validate_provider(id, settings);
      break;
    default:
      break;
  }
}

bool native_catalogue_has_provider(model::AppType app, std::string_view id) {
  switch (app) {
    case model::AppType::Dsh:
      return tools::dsh_profiles_have_provider(id);
    case model::AppType::MCode:
      return tools::mcode_has_provider(id);
    case model::AppType::CodeBuddy:
      return tools::codebuddy_has_provider(id);
    default:
      return false;
  }
}

void workbuddy_remove_provider(std::string_view model_id) { tools::workbuddy_remove_live(model_id); }

}  // namespace vellmar::services::provider
