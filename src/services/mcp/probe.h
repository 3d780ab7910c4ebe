// The connectivity probe of one MCP server: reads the connection definition, opens its transport (a child process
// over stdin/stdout, streamable HTTP, or HTTP with server-sent events), runs the MCP initialization handshake
// as a client and closes the session again. Succeeds when the handshake completes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "net/io_scope.h"
#include "services/mcp/probe_http.h"

namespace vellmar::services::mcp {

namespace bj = boost::json;

// The server's connection settings as the probe reads them. Other members are ignored.
struct ConnectionSpec {
  std::optional<std::string> type;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::optional<std::string> url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reads an object (or an array of the seven values in order). Throws ProbeError for any other value or a
// member of the wrong type.
ConnectionSpec read_connection_spec(const bj::value& value);

// "type" as written; else "http" for a url without a command; else "stdio".
std::string choose_transport(const ConnectionSpec& definition);

// The program to start for a stdio server: a command with a '/' as written; a bare name looked up in the
// definition's own PATH (the first "env" entry named PATH, ASCII case ignored) or else ours; as written when no
// executable file is found, so that starting it fails the operating system's way.
std::string resolve_stdio_command(const std::string& command, const ConnectionSpec& definition);

// The child's whole environment: ours (`inherited`, "NAME=value" entries), then the outbound proxy
// variables (only when the definition names no proxy variable and the proxy URL is http or https), then every
// "env" entry; a later entry replaces an earlier one of the same name.
std::vector<std::string> build_child_environment(const std::vector<std::string>& inherited, const ConnectionSpec& definition,
                                                 const std::optional<std::string>& proxy_url);

struct ProbeOptions {
  std::string client_version = VELLMAR_VERSION;
  std::chrono::milliseconds connect_timeout{30000};
  // The configured outbound proxy, read once per probe by the caller. Stdio children get it as
  // environment variables; HTTP probes use it for every host but a loopback one.
  std::optional<std::string> global_proxy_url;
};

// Owns a started child: stopping it (drop, or the probe scope's close) kills the child's whole process
// group at once and reaps the child in the background. Never blocks.
class ProbeChild {
 public:
  explicit ProbeChild(int pid) : pid_(pid) {}
  ~ProbeChild() { stop(); }
  ProbeChild(const ProbeChild&) = delete;
  ProbeChild& operator=(const ProbeChild&) = delete;
  void stop();
  int pid() const { return pid_; }

 private:
  std::atomic<int> pid_;
};

// Runs one probe on `executor` (a strand: everything of the probe runs there). Every open resource is
// registered in `scope`; closing the scope ends the probe promptly with an error. Throws ProbeError (or
// a subclass) on failure; only a 401 answer of an HTTP transport sets `unauthorized`.
asio::awaitable<void> probe_mcp_server(asio::any_io_executor executor, bj::value server,
                                       std::shared_ptr<std::atomic<bool>> unauthorized,
                                       std::shared_ptr<net::IoScope> scope, ProbeOptions options);

}  // namespace vellmar::services::mcp
