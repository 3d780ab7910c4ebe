// Connectivity check batches: the selected stored MCP servers are probed in the background, at most three
// checks of a batch at once and at most three probes in the whole process, each within a time limit; one
// {"serverId","status"} result per server goes to the caller's channel as each check ends. A batch can be
// cancelled by its id; cancelling stops its probes, their child processes included.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "mcp/probe.h"
#include "model/mcp_server.h"

namespace boost::asio {
class io_context;
}

namespace vellmar::mcp {

enum class McpConnectivityStatus : std::uint8_t { Connected = 0, AuthRequired = 1, Failed = 2 };

std::string_view connectivity_status_text(McpConnectivityStatus status);

struct McpConnectivityResult {
  std::string server_id;
  McpConnectivityStatus status = McpConnectivityStatus::Failed;
  bj::value to_json() const;  // {"serverId":...,"status":...}
};

inline constexpr std::size_t BATCH_CONCURRENCY = 3;
inline constexpr std::size_t PROBE_PERMIT_COUNT = 3;
inline constexpr std::chrono::seconds PROBE_TIMEOUT{30};

struct ConnectivityOptions {
  std::chrono::milliseconds probe_timeout = PROBE_TIMEOUT;
  ProbeOptions probe;
};

// Sends one result message to the caller's channel; throws when the channel is gone.
using ResultSender = std::function<void(bj::value message)>;

// A random version-4 UUID, lower-case and hyphenated, from the operating system's random source.
std::string new_batch_id();

// The stored servers (in stored order) whose id is requested, each at most once; unknown ids are ignored.
std::vector<model::McpServer> select_servers_to_check(const std::vector<model::McpServer>& stored,
                                                      const std::vector<std::string>& server_ids);

// Registers and starts a batch on `io` and answers its id at once, before any check has started.
std::string start_connectivity_batch(boost::asio::io_context& io, std::vector<model::McpServer> servers,
                                     ResultSender send, ConnectivityOptions options = {});

// Stops a running batch: no further result is sent and its probes end at once. An unknown or finished id
// changes nothing.
void cancel_mcp_connectivity_batch(const std::string& batch_id);

// True while the batch is registered (started and neither finished nor cancelled).
bool connectivity_batch_registered(const std::string& batch_id);
// Batches whose task has not ended yet (cancelled ones included until their probes have unwound).
std::size_t live_connectivity_batches();

}  // namespace vellmar::mcp
