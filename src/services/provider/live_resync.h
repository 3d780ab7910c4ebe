// Moving whole providers between the database and an additive application's live file: re-writing every
// live-managed provider, and taking one provider out of the file.
#pragma once

#include <string_view>

#include "model/app_type.h"
#include "services/provider/live_writer.h"

namespace vellmar::services::provider {

// Writes every provider of `app` (database order) with write_live_config, except those whose meta has
// liveConfigManaged false. A failed write is logged and the others still go; afterwards the failures
// ("{id}: {error}") are thrown as one AppError Message joined by "; ". A failed load is thrown before
// anything is written.
void sync_additive_providers_to_live(const LiveWriteContext& ctx, model::AppType app);

// Takes provider `id` out of `app`'s live file and keeps the stored provider. OpenCode, OpenClaw and
// Hermes succeed without writing when their configuration directory is absent (ENOENT or ENOTDIR; any
// other failure to examine it is AppError Io). MCode, WorkBuddy, CodeBuddy and ZCode use their tool's
// removal. Every other application: AppError Message "App {id} does not support remove from live config".
void remove_from_live_config(model::AppType app, std::string_view id);

// The removal behind the command: remove_from_live_config under the application's switch lock for the
// applications whose native operations hold it (mcode, kimi, dsh, agy, copilot, workbuddy, codebuddy).
void remove_provider_from_live(model::AppType app, std::string_view id);

}  // namespace vellmar::services::provider
