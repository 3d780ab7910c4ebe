// The single entry point that makes one stored provider live in one application's own files, used when a
// provider is added, edited or re-applied and when every application is re-synced. It owns the dispatch
// and the refusals; the files are written by the application's back-end:
// - the tools with one current provider (Claude Code, Claude Desktop, Codex, Gemini CLI, Grok Build,
//   Antigravity) by a journaled back-end, always as a live operation labelled "apply";
// - the tools whose one file holds many providers by their tools::LiveWriter (tools/registry), which
//   writes the provider's own entry and leaves the others alone, or refuses or passes over the provider.
#pragma once

#include <functional>

#include "model/app_type.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::provider {

// One journaled back-end as the writer calls it: writes `provider` as one live operation labelled "apply",
// the provider standing as both the previous and the target provider, without changing the current
// provider. Whatever the back-end reports is discarded. Throws AppError.
using JournaledLiveWrite = std::function<void(const database::Database& db, const model::Provider& provider)>;

// The journaled back-ends, one slot per application with one current provider. The wiring fills the slots
// whose back-ends need collaborators of their own (the Codex and Grok sign-ins); an empty slot makes the
// writer answer that the application's live write is not available.
struct JournaledLiveBackends {
  JournaledLiveWrite claude;
  JournaledLiveWrite claude_desktop;
  JournaledLiveWrite codex;
  JournaledLiveWrite gemini;  // computes and checks the Gemini target before writing anything
  JournaledLiveWrite grokbuild;
  JournaledLiveWrite agy;
};

// The back-ends of services/direct that need nothing but the database: Claude Code, Claude Desktop (its
// direct projection), Codex (without the Codex OAuth account manager: a provider bound to a managed account
// fails), Gemini CLI, Grok Build and Antigravity.
JournaledLiveBackends direct_live_backends();

struct ProviderServiceState;
// The same rows with the sign-in managers and account state that `state_of` gives for a database (the
// Claude and Grok sign-in hand-overs, the Codex OAuth accounts).
JournaledLiveBackends live_backends_for(std::function<ProviderServiceState(const database::Database&)> state_of);

// What the writer needs besides the application and the provider.
struct LiveWriteContext {
  const database::Database& db;
  JournaledLiveBackends backends = direct_live_backends();
};

// Makes `provider` live in `app`'s files. Refusals, with nothing written (AppError InvalidInput): Pi
// ("Pi providers use the Pi provider service"), Oh My Pi ("Oh My Pi providers use the Oh My Pi provider
// service") and an official CodeBuddy card ("CodeBuddy official sign-in cards are not written to
// models.json"). Passed over with success, nothing written: every Copilot provider, an official WorkBuddy
// card and an Oh My OpenCode provider (category "omo" or "omo-slim"). Every back-end's AppError is thrown
// unchanged; nothing is retried and nothing is undone here. An application whose back-end is not
// available fails with AppError Message "{display name} providers cannot be written to the live config
// yet", before anything is written.
void write_live_config(const LiveWriteContext& ctx, model::AppType app, const model::Provider& provider);

}  // namespace vellmar::services::provider
