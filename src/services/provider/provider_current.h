// Which provider an application currently uses.
#pragma once

#include <optional>
#include <string>

#include "model/app_type.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// As the tool's own files say: copilot the provider its default model names ("读取 GitHub Copilot CLI 默认模型失败:
// {}" logged and none on a read error); kimi the provider behind default_model (errors thrown); none for
// the other additive applications; otherwise the provider the routed mode points at, else the effective
// current provider (a settings entry naming a missing provider is logged and cleared, and the database's
// current row answers). Throws the mode-state and database errors.
std::optional<std::string> native_current_provider_id(const database::Database& db, model::AppType app);

// The current provider's id as the provider commands answer it: "" when there is none.
std::string current_provider(const database::Database& db, model::AppType app);

}  // namespace vellmar::services::provider
