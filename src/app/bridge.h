// The command bridge: every caller (the UI host, the single-instance socket, `vellmar invoke` run in
// process) reaches the dispatcher through here, on the event-loop thread. It also answers the few
// shell-level calls the pages make: "plugin:process|exit" {code}, "plugin:process|restart",
// "plugin:opener|open_url" {url}, "plugin:updater|check", "plugin:updater|download_and_install" (refused),
// "plugin:store|get|set|delete|entries" {path, key, value} and "plugin:window|close" {label}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "app/app.h"
#include "shell/single_instance.h"
#include "shell/ui_host.h"

namespace vellmar::app {

using BridgeDone = std::function<void(shell::BridgeOutcome, boost::json::value)>;

// Channel messages published on the event bus as the event "channel" {"id", "index", "message"}.
std::shared_ptr<commands::ChannelSink> make_event_channel_sink(App& app);

void bridge_invoke(App& app, shell::BridgeRequest request, std::shared_ptr<commands::ChannelSink> channels, BridgeDone done);

// One request of the single-instance socket: {"type": "second-launch", "args", "cwd"} or
// {"type": "invoke", "command", "args"}; both carry "token". Invoke answers channel messages as
// {"channel", "index", "message"} lines and then {"ok": true, "value"} or {"ok": false, "error"}.
// One channel message as a line of an invoke answer: {"channel", "index", "message"}. The instance socket
// and an invoke run in this process write the same line.
boost::json::object channel_message_line(const std::string& id, std::uint64_t index, boost::json::value message);

void handle_instance_request(App& app, const std::string& token, const boost::json::object& request,
                             const shell::InstanceServer::Reply& reply);

}  // namespace vellmar::app
