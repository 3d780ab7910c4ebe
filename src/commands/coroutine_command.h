// Commands whose bodies are coroutines on the runtime (for bodies that await database work on the
// blocking pool, timers or network calls). Kept apart from dispatcher.h so that only the files that
// write such bodies pay for the Asio headers.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "commands/dispatcher.h"

namespace vellmar::commands {

using CoroutineBody = std::function<boost::asio::awaitable<boost::json::value>(std::shared_ptr<CommandCall>)>;

// Registers a command of the table whose body runs as a coroutine on the runtime's io_context. Its value
// or its exception answers the call exactly as for a plain body.
void add_coroutine_command(Dispatcher& dispatcher, runtime::Runtime& runtime, std::string_view name,
                           CoroutineBody body);

}  // namespace vellmar::commands
