// Small shared answers of the provider service about stored providers: the category a caller should treat
// one as having, the rows that could not be decoded, and the texts of two failures.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao/rows.h"
#include "model/app_type.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// The category to treat the stored provider `id` of `app` as having: "official" for a codex provider that
// is official or runs on the official Codex login, a gemini provider that is official or a Google sign-in
// card, an agy official provider and a Copilot official card; `fallback` in every other case (no id, an
// unknown id, any other application). Reads the database through the provider cache; throws its errors.
std::optional<std::string> effective_provider_category(const database::Database& db, model::AppType app,
                                                       const std::optional<std::string>& id,
                                                       const std::optional<std::string>& fallback);

// The application's rows that could not be decoded (id and read error); the readable ones are dropped.
std::vector<database::UnreadableRow> list_unreadable_provider_rows(const database::Database& db, model::AppType app);

// The outcome of a route rebinding: its failure text, none on success. A failure throws AppError Message
// "切换路由失败: {failure}"; success returns.
void route_switch_error(const std::optional<std::string>& failure);

// The text of a tool command that ran out of time: "Command timed out after {N}s" with the limit's whole
// seconds, or "Command timed out" when no limit is known.
std::string command_timeout_message(std::optional<std::chrono::milliseconds> limit);

}  // namespace vellmar::services::provider
