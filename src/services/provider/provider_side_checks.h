// Small steps that the provider switch and delete run around their main work: whether a provider is a
// member of its application's stack, and the guarded removal of a Kimi Code provider from the tool's
// config.toml and the database together.
#pragma once

#include <string_view>

#include "model/app_type.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// Whether the application's stack (live-state.json, read under the live-state lock) lists the provider
// id among its members, compared exactly. An application without stack mode answers false without
// reading the file. Throws the AppError of the read.
bool provider_is_stack_member(model::AppType app, std::string_view provider_id);

// Takes the provider out of Kimi Code's config.toml (its symbolic links followed), then deletes its kimi
// row. When the row delete (or the read-back of the written file) fails, the file is put back as it was
// and the failure is thrown; when putting it back fails too (for instance because the file changed after
// this program wrote it), AppError Message "Config update failed ({step}); restoring {path} also failed:
// {restore}". A failed removal from the file changed nothing and is thrown as it is. The caller holds the
// Kimi Code file lock.
void kimi_guarded_delete(const database::Database& db, std::string_view provider_id);

}  // namespace vellmar::services::provider
