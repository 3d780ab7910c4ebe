// Connectivity check batches: the selected stored MCP servers are probed in the background, at most three
// checks of a batch at once and at most three probes of the application at once, each within a time limit; one
// {"serverId","status"} result per server goes to the caller's channel as each check ends. A batch can be
// cancelled by its id; cancelling stops its probes, their child processes included. The batches belong to
// a ConnectivityChecks object, which the application shuts down before its runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "services/mcp/probe.h"
#include "model/mcp_server.h"

namespace boost::asio {
class io_context;
}

namespace vellmar::services::mcp {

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

// The batches of one application: their registry, the probe permits they share, and their shutdown. The
// application owns one and drains it before its runtime goes, so no batch, probe or child process outlives
// the io_context it runs on.
class ConnectivityChecks {
 public:
  explicit ConnectivityChecks(boost::asio::io_context& io);
  // Cancels what still runs (see shutdown).
  ~ConnectivityChecks();
  ConnectivityChecks(const ConnectivityChecks&) = delete;
  ConnectivityChecks& operator=(const ConnectivityChecks&) = delete;

  // Registers a batch, hands its id to `answer` and only then starts its checks, so that the caller has
  // the command's answer before any result. `answer` must deliver the answer before it returns; when it
  // throws, the batch is dropped and the exception goes on. Throws AppError once shut down.
  std::string start(std::vector<model::McpServer> servers, ResultSender send, ConnectivityOptions options = {},
                    const std::function<void(const std::string& batch_id)>& answer = {});

  // Stops a running batch: no further result is sent and its probes end at once. An unknown or finished
  // id changes nothing.
  void cancel(const std::string& batch_id);

  // True while the batch is registered (started and neither finished nor cancelled).
  bool registered(const std::string& batch_id) const;
  // Batches whose task has not ended yet (cancelled ones included until their probes have unwound).
  std::size_t live() const;

  // Refuses new batches, cancels every batch and waits up to `wait` until all have unwound (their probes
  // closed and their children stopped). Needs the io_context running to wait; answers true when nothing
  // is left. Idempotent.
  bool shutdown(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vellmar::services::mcp
