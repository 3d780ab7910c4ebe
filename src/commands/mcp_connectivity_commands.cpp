#include "commands/mcp_connectivity_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "commands/command_host.h"
#include "core/error.h"
#include "core/runtime.h"
#include "database/async.h"
#include "database/dao/mcp.h"
#include "database/dao/rows.h"
#include "services/mcp/connectivity_checks.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::commands {

using namespace services::mcp;

namespace {

// The stored servers in stored order (name, then id); unreadable rows are left out.
std::vector<model::McpServer> read_stored_servers(database::Database& db) {
  try {
    auto loaded = database::McpServerTable(db).get_all_mcp_servers();
    return std::move(loaded.rows).take_values();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError::message(fmt::format("数据库任务失败: {}", e.what()));
  }
}

struct CheckRequest {
  std::vector<model::McpServer> servers;
  ResultSender send;
};

// Decodes the call and reads the servers to check; the batch itself starts once this has ended.
asio::awaitable<CheckRequest> read_check_request(CommandHost& app, std::shared_ptr<CommandCall> call) {
  auto ids = call->arg<std::vector<std::string>>("serverIds");
  auto channel = call->channel("onResult");
  auto state = app.app_state();
  if (!state) throw AppError::message("数据库任务失败: the database is not open");
  database::Database db = state->db;
  auto stored = co_await database::run_blocking(db, read_stored_servers);
  ResultSender send = [channel](bj::value message) { channel->send(std::move(message)); };
  co_return CheckRequest{select_servers_to_check(stored, ids), std::move(send)};
}

// Starts the batch with the call's answer first: its id reaches the caller before any result does.
void start_checks(CommandHost& app, std::shared_ptr<CommandCall> call) {
  asio::co_spawn(app.runtime().io(), read_check_request(app, call),
                 [&app, call](std::exception_ptr error, CheckRequest request) {
                   if (error) return answer_exception(*call, error);
                   try {
                     app.connectivity_checks().start(std::move(request.servers), std::move(request.send), {},
                                                     [&call](const std::string& id) { call->responder().resolve(bj::value(id)); });
                   } catch (...) {
                     answer_exception(*call, std::current_exception());
                   }
                 });
}

}  // namespace

void register_mcp_connectivity_commands(CommandHost& app) {
  app.dispatcher().add_deferred("start_mcp_connectivity_checks",
                                [&app](std::shared_ptr<CommandCall> call) { start_checks(app, std::move(call)); });
  app.dispatcher().add("cancel_mcp_connectivity_checks", [&app](CommandCall& call) -> bj::value {
    app.connectivity_checks().cancel(call.arg<std::string>("batchId"));
    return nullptr;
  });
}

}  // namespace vellmar::commands
