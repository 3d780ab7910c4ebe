#include "commands/provider_switch_commands.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string>

#include <boost/json.hpp>

#include "commands/command_host.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/runtime.h"
#include "model/app_type.h"
#include "services/provider/provider_state.h"
#include "services/provider/omo_variant_config.h"
#include "services/provider/provider_switch.h"

namespace vellmar::commands {

namespace bj = boost::json;

void register_provider_switch_commands(CommandHost& app) {
  CommandHost* host = &app;
  runtime::Runtime* rt = &app.runtime();
  app.dispatcher().add_deferred("switch_provider", [host, rt](std::shared_ptr<CommandCall> call) {
    rt->spawn_blocking([host, call] {
      answer_with(*call, [host](CommandCall& c) -> bj::value {
        const auto app_text = c.arg<std::string>("app");
        const auto id = c.arg<std::string>("id");
        const model::AppType target = model::app_type_from_str(app_text);
        const std::shared_ptr<AppState> state = host->app_state();
        if (!state) throw CommandFailure("应用状态不可用");
        services::provider::ProviderServiceState service{state->db, &state->mcp};
        service.omo = &services::provider::omo_file_writer();
        try {
          const services::provider::SwitchResult result =
              target == model::AppType::Agy ? services::provider::switch_agy_provider_locked(service, id)
                                            : services::provider::switch_provider_blocking(service, target, id);
          return bj::value_from(result);
        } catch (const AppError&) {
          throw;
        } catch (const std::exception& e) {
          throw CommandFailure(fmt::format("供应商切换任务执行失败: {}", e.what()));
        }
      });
    });
  });
}

}  // namespace vellmar::commands
