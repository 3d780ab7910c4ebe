#include "services/provider/live_writer.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "model/provider.h"
#include "services/direct/agy_live.h"
#include "services/direct/claude_desktop_live.h"
#include "services/direct/gemini_live.h"
#include "services/provider/live_write_steps.h"
#include "services/provider/provider_state.h"
#include "tools/claude_desktop/claude_desktop_files.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace vellmar::services::provider {

namespace {

using model::AppType;

[[noreturn]] void live_write_unavailable(AppType app) {
  throw AppError::message(
      fmt::format("{} providers cannot be written to the live config yet", model::display_name(app)));
}

void run_journaled(const JournaledLiveWrite& backend, AppType app, const database::Database& db,
                   const model::Provider& provider) {
  if (!backend) live_write_unavailable(app);
  backend(db, provider);
}

}  // namespace

JournaledLiveBackends direct_live_backends() {
  return live_backends_for([](const database::Database& db) { return ProviderServiceState{db}; });
}

JournaledLiveBackends live_backends_for(std::function<ProviderServiceState(const database::Database&)> state_of) {
  // Every row is the application's live-write step labelled "apply": the provider stands as both the
  // previous and the target provider, and the current provider does not change.
  JournaledLiveBackends backends;
  backends.claude = [state_of](const database::Database& db, const model::Provider& provider) {
    claude_apply_provider_live(state_of(db), &provider, provider, std::nullopt);
  };
  backends.claude_desktop = [](const database::Database& db, const model::Provider& provider) {
    (void)direct::claude_desktop_apply_direct_provider(db, provider, std::nullopt);
  };
  backends.codex = [state_of](const database::Database& db, const model::Provider& provider) {
    codex_apply_provider_live(state_of(db), LIVE_OP_APPLY, &provider, provider, live_operation_for_provider(std::nullopt));
  };
  backends.gemini = [](const database::Database& db, const model::Provider& provider) {
    (void)direct::switch_gemini_direct(db, tools::gemini_provider_live_target(provider), std::nullopt);
  };
  backends.grokbuild = [state_of](const database::Database& db, const model::Provider& provider) {
    grokbuild_apply_provider_live(state_of(db), LIVE_OP_APPLY, &provider, provider, std::nullopt);
  };
  backends.agy = [](const database::Database& db, const model::Provider& provider) {
    (void)direct::apply_agy_direct(db, &provider, provider, std::nullopt);
  };
  return backends;
}

void write_live_config(const LiveWriteContext& ctx, AppType app, const model::Provider& provider) {
  const JournaledLiveBackends& journaled = ctx.backends;
  // The rows in application order: the journaled back-ends here, every other application through its
  // tool's live writer (refusals and skips included).
  switch (app) {
    case AppType::Claude:
      run_journaled(journaled.claude, app, ctx.db, provider);
      return;
    case AppType::ClaudeDesktop:
      run_journaled(journaled.claude_desktop, app, ctx.db, provider);
      spdlog::info("[ProviderLive] Claude Desktop 3P profile '{}' written for provider '{}'", tools::claude_desktop_profile_id,
                   provider.id_);
      return;
    case AppType::Codex:
      run_journaled(journaled.codex, app, ctx.db, provider);
      return;
    case AppType::Gemini:
      run_journaled(journaled.gemini, app, ctx.db, provider);
      return;
    case AppType::GrokBuild:
      run_journaled(journaled.grokbuild, app, ctx.db, provider);
      return;
    case AppType::OpenCode:
    case AppType::OpenClaw:
    case AppType::Hermes:
    case AppType::Pi:
    case AppType::MCode:
    case AppType::Kimi:
    case AppType::Dsh:
      break;
    case AppType::Agy:
      run_journaled(journaled.agy, app, ctx.db, provider);
      return;
    case AppType::Omp:
    case AppType::Copilot:
    case AppType::WorkBuddy:
    case AppType::CodeBuddy:
    case AppType::ZCode:
      break;
  }
  const tools::LiveWriter* writer = tools::live_writer(app);
  if (!writer) live_write_unavailable(app);
  writer->write(provider);
}

}  // namespace vellmar::services::provider
