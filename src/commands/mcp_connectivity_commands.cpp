#include "commands/mcp_connectivity_commands.h"

#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_state.h"
#include "app/coroutine_command.h"
#include "core/error.h"
#include "core/runtime.h"
#include "database/async.h"
#include "database/dao/rows.h"
#include "mcp/connectivity_checks.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::commands {

using namespace mcp;

namespace {

// The stored servers in stored order (name, then id); unreadable rows are left out.
std::vector<model::McpServer> read_stored_servers(database::Database& db) {
  try {
    auto loaded = db.get_all_mcp_servers();
    return std::move(loaded.rows).take_values();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError::message(fmt::format("数据库任务失败: {}", e.what()));
  }
}

asio::awaitable<bj::value> start_checks(app::App& app, std::shared_ptr<app::CommandCall> call) {
  auto ids = call->arg<std::vector<std::string>>("serverIds");
  auto channel = call->channel("onResult");
  auto state = app.try_state<app::AppState>();
  if (!state) throw AppError::message("数据库任务失败: the database is not open");
  database::Database db = state->db;
  auto stored = co_await database::run_blocking(db, read_stored_servers);
  auto selected = select_servers_to_check(stored, ids);
  ResultSender send = [channel](bj::value message) { channel->send(std::move(message)); };
  co_return bj::value(start_connectivity_batch(app.runtime().io(), std::move(selected), std::move(send)));
}

}  // namespace

void register_mcp_connectivity_commands(app::App& app) {
  app::add_coroutine_command(
      app.dispatcher(), app.runtime(), {"start_mcp_connectivity_checks", {"serverIds", "onResult"}, app::CommandKind::Async},
      // The coroutine is a free function: a lambda's captures would not outlive the handler copy.
      [&app](std::shared_ptr<app::CommandCall> call) { return start_checks(app, std::move(call)); });
  app.dispatcher().add({"cancel_mcp_connectivity_checks", {"batchId"}, app::CommandKind::Sync},
                       [](app::CommandCall& call) -> bj::value {
                         cancel_mcp_connectivity_batch(call.arg<std::string>("batchId"));
                         return nullptr;
                       });
}

}  // namespace vellmar::commands
