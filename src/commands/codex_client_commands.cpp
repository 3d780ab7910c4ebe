#include "commands/codex_client_commands.h"

#include <memory>
#include <string>
#include <variant>

#include <boost/json.hpp>

#include "commands/command_host.h"
#include "commands/dispatcher.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "services/direct/codex_client_catalog.h"

namespace vellmar::commands {

namespace bj = boost::json;

namespace {

// Registers a body that runs on the blocking pool and answers from there.
void add_blocking(CommandHost& app, std::string_view name, Dispatcher::Body body) {
  runtime::Runtime* rt = &app.runtime();
  app.dispatcher().add_deferred(name, [rt, body = std::move(body)](std::shared_ptr<CommandCall> call) {
    rt->spawn_blocking([call, body] { answer_with(*call, body); });
  });
}

}  // namespace

void register_codex_client_commands(CommandHost& app) {
  // A failed write answers the error: the notice would otherwise come back although the UI cleared it.
  add_blocking(app, "acknowledge_codex_stale_clients", [](CommandCall&) -> bj::value {
    services::direct::acknowledge_codex_clients(paths::app_data_dir());
    return nullptr;
  });

  add_blocking(app, "restart_codex_app_server_daemon", [](CommandCall&) -> bj::value {
    auto outcome = services::direct::restart_codex_daemon();
    if (auto* failure = std::get_if<std::string>(&outcome)) throw CommandFailure(*failure);
    return bj::value(std::string(tools::restart_outcome_text(std::get<tools::RestartOutcome>(outcome))));
  });
}

}  // namespace vellmar::commands
