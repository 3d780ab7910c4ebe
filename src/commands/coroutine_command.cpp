#include "commands/coroutine_command.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/runtime.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::commands {

void add_coroutine_command(Dispatcher& dispatcher, runtime::Runtime& runtime, std::string_view name,
                           CoroutineBody body) {
  dispatcher.add_deferred(name, [&runtime, body = std::move(body)](std::shared_ptr<CommandCall> call) {
    boost::asio::co_spawn(runtime.io(), body(call), [call](std::exception_ptr error, boost::json::value value) {
      if (error) answer_exception(*call, error);
      else call->responder().resolve(std::move(value));
    });
  });
}

}  // namespace vellmar::commands
