#include "commands/live_config_commands.h"

#include <exception>
#include <memory>
#include <string>

#include <boost/json.hpp>

#include "commands/command_host.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/runtime.h"
#include "model/app_type.h"
#include "services/provider/live_resync.h"
#include "services/provider/live_settings_read.h"

namespace vellmar::commands {

namespace bj = boost::json;

void register_live_config_commands(CommandHost& app) {
  app.dispatcher().add("read_live_provider_settings", [](CommandCall& c) -> bj::value {
    return services::provider::read_live_settings(model::app_type_from_str(c.arg<std::string>("app")));
  });

  runtime::Runtime* rt = &app.runtime();
  app.dispatcher().add_deferred("remove_provider_from_live_config", [rt](std::shared_ptr<CommandCall> call) {
    rt->spawn_blocking([call] {
      answer_with(*call, [](CommandCall& c) -> bj::value {
        const model::AppType target = model::app_type_from_str(c.arg<std::string>("app"));
        const std::string id = c.arg<std::string>("id");
        try {
          services::provider::remove_provider_from_live(target, id);
        } catch (const AppError&) {
          throw;
        } catch (const std::exception& e) {
          throw CommandFailure(std::string("供应商从应用移除任务失败: ") + e.what());
        }
        return true;
      });
    });
  });
}

}  // namespace vellmar::commands
