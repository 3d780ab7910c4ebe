#include "commands/provider_list_commands.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "commands/command_host.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/runtime.h"
#include "model/app_type.h"
#include "services/provider/provider_current.h"
#include "services/provider/provider_list.h"

namespace vellmar::commands {

namespace bj = boost::json;

namespace {

using ProviderListBody = std::function<bj::value(const database::Database&, model::AppType)>;

// Registers a command of one shape: parse "app", then run `body` on the blocking pool against the
// database. An error of the work answers its text; anything else that escapes the task answers `prefix`
// followed by its text.
void add_provider_read(CommandHost& host, std::string_view name, std::string_view prefix, ProviderListBody body) {
  runtime::Runtime* rt = &host.runtime();
  CommandHost* h = &host;
  host.dispatcher().add_deferred(
      name, [rt, h, prefix = std::string(prefix), body = std::move(body)](std::shared_ptr<CommandCall> call) {
        rt->spawn_blocking([h, call, prefix, body] {
          answer_with(*call, [&](CommandCall& c) -> bj::value {
            const model::AppType app = model::app_type_from_str(c.arg<std::string>("app"));
            std::shared_ptr<AppState> state = h->app_state();
            if (!state)
              throw CommandFailure(fmt::format("state not managed for field `state` on command `{}`", c.command()));
            try {
              return body(state->db, app);
            } catch (const AppError&) {
              throw;
            } catch (const CommandFailure&) {
              throw;
            } catch (const std::exception& e) {
              throw CommandFailure(prefix + e.what());
            }
          });
        });
      });
}

}  // namespace

void register_provider_list_commands(CommandHost& app) {
  add_provider_read(app, "get_providers", "读取供应商列表任务失败: ",
                    [](const database::Database& db, model::AppType target) -> bj::value {
                      bj::object out;
                      for (auto& [id, provider] : services::provider::list_providers(db, target))
                        out[id] = bj::value_from(provider);
                      return out;
                    });

  add_provider_read(app, "get_current_provider", "读取当前供应商任务失败: ",
                    [](const database::Database& db, model::AppType target) -> bj::value {
                      return bj::string(services::provider::current_provider(db, target));
                    });

  add_provider_read(app, "get_unreadable_providers", "读取供应商列表任务失败: ",
                    [](const database::Database& db, model::AppType target) -> bj::value {
                      bj::array out;
                      for (const auto& row : services::provider::list_unreadable_providers(db, target))
                        out.push_back(bj::value_from(row));
                      return out;
                    });
}

}  // namespace vellmar::commands
