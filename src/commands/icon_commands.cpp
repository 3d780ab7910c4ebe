#include "commands/icon_commands.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "commands/command_host.h"
#include "commands/dispatcher.h"
#include "core/runtime.h"
#include "database/dao/custom_icons.h"
#include "model/record.h"
#include "services/provider/custom_icons.h"

namespace vellmar::commands {

namespace bj = boost::json;

namespace {

// Registers a body that runs on the blocking pool with the database handle; a call made before the core
// state exists is answered with the failure of the database task.
void add_icon_command(CommandHost& app, std::string_view name,
                      std::function<bj::value(CommandCall&, const database::Database&)> body) {
  runtime::Runtime* rt = &app.runtime();
  CommandHost* host = &app;
  app.dispatcher().add_deferred(name, [rt, host, body = std::move(body)](std::shared_ptr<CommandCall> call) {
    rt->spawn_blocking([call, host, body] {
      answer_with(*call, [&](CommandCall& c) -> bj::value {
        auto state = host->app_state();
        if (!state) throw AppError::message("数据库任务失败: the database is not open");
        return body(c, state->db);
      });
    });
  });
}

}  // namespace

void register_icon_commands(CommandHost& app) {
  add_icon_command(app, "get_custom_icons", [](CommandCall&, const database::Database& db) -> bj::value {
    return model::to_value(database::CustomIconTable(db).get_custom_icons());
  });

  add_icon_command(app, "add_custom_icon", [](CommandCall& c, const database::Database& db) -> bj::value {
    auto name = c.arg<std::string>("name");
    auto data = c.arg<std::string>("data");
    return model::to_value(services::provider::add_custom_icon_entry(db, name, data));
  });

  add_icon_command(app, "rename_custom_icon", [](CommandCall& c, const database::Database& db) -> bj::value {
    auto id = c.arg<std::string>("id");
    auto name = c.arg<std::string>("name");
    return model::to_value(database::CustomIconTable(db).rename_custom_icon(id, name));
  });

  add_icon_command(app, "delete_custom_icon", [](CommandCall& c, const database::Database& db) -> bj::value {
    auto id = c.arg<std::string>("id");
    database::CustomIconTable(db).delete_custom_icon(id);
    return nullptr;
  });
}

}  // namespace vellmar::commands
