#include "services/mcp/probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "services/mcp/probe_transports.h"
#include "platform/process.h"

extern char** environ;

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::services::mcp {

namespace {

std::string expected(const bj::value& v, std::string_view what) {
  return fmt::format("invalid type: {}, expected {}", json::describe(v), what);
}

std::optional<std::string> optional_text(const bj::value* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw ProbeError(expected(*v, "a string"));
  return std::string(v->get_string());
}

std::vector<std::string> text_list(const bj::value* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (!v->is_array()) throw ProbeError(expected(*v, "a sequence"));
  for (const auto& item : v->get_array()) {
    if (!item.is_string()) throw ProbeError(expected(item, "a string"));
    out.emplace_back(item.get_string());
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> text_map(const bj::value* v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!v) return out;
  if (!v->is_object()) throw ProbeError(expected(*v, "a map"));
  for (const auto& [key, item] : v->get_object()) {
    if (!item.is_string()) throw ProbeError(expected(item, "a string"));
    out.emplace_back(std::string(key), std::string(item.get_string()));
  }
  return out;
}

bool is_ascii_space_or_unicode_space(std::string_view s) {
  // Unicode white space that can appear in a command: ASCII spaces plus the common multi-byte ones.
  static constexpr std::string_view multi[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8",
                                               "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
      continue;
    }
    // U+2000..U+200A
    if (s.size() - i >= 3 && s[i] == '\xE2' && s[i + 1] == '\x80' && static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x8A) {
      i += 3;
      continue;
    }
    bool matched = false;
    for (auto m : multi) {
      if (s.substr(i, m.size()) == m) {
        i += m.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = fmt::format("{}={}", name, value);
  for (auto& e : env) {
    if (env_name(e) == name) {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

asio::awaitable<void> stdio_handshake(asio::any_io_executor ex, const ConnectionSpec& definition,
                                      const std::shared_ptr<net::IoScope>& scope, const ProbeOptions& options) {
  if (!definition.command || is_ascii_space_or_unicode_space(*definition.command)) throw ProbeError("Missing MCP command");
  const std::string program = resolve_stdio_command(*definition.command, definition);
  std::vector<std::string> inherited;
  for (char** e = environ; e && *e; ++e) inherited.emplace_back(*e);
  auto env = build_child_environment(inherited, definition, options.global_proxy_url);
  std::vector<std::string> argv{*definition.command};
  argv.insert(argv.end(), definition.args.begin(), definition.args.end());
  std::optional<std::filesystem::path> cwd;
  if (definition.cwd && !definition.cwd->empty()) cwd = std::filesystem::path(*definition.cwd);

  platform::PipedChild started;
  try {
    started = platform::spawn_piped(program, argv, env, cwd);
  } catch (const std::exception& e) {
    throw ProbeError(e.what());
  }
  // Declared first, so that the pipes close before the child is stopped.
  auto child = std::make_shared<ProbeChild>(started.pid);
  asio::posix::stream_descriptor input(ex, started.stdin_fd);
  asio::posix::stream_descriptor output(ex, started.stdout_fd);
  std::weak_ptr<ProbeChild> weak_child = child;
  auto key = scope->add([weak_child, &input, &output] {
    boost::system::error_code ec;
    input.close(ec);
    output.close(ec);
    if (auto c = weak_child.lock()) c->stop();
  });
  struct Unregister {
    net::IoScope* scope;
    std::size_t key;
    ~Unregister() { scope->remove(key); }
  } unregister{scope.get(), key};

  boost::system::error_code ec;
  std::string line = json::to_compact(initialize_request({.version = options.client_version})) + "\n";
  co_await asio::async_write(input, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw ProbeError(fmt::format("error writing to the MCP server: {}", ec.message()));

  std::string buffer;
  for (;;) {
    auto n = co_await asio::async_read_until(output, asio::dynamic_buffer(buffer), '\n',
                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw ProbeError("the MCP server closed its output before answering initialize");
    std::string message_line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    if (!message_line.empty() && message_line.back() == '\r') message_line.pop_back();
    if (text::trim(message_line).empty()) continue;
    auto message = parse_server_message(message_line);
    if (message && check_initialize_answer(*message)) break;
  }
  line = json::to_compact(initialized_notification()) + "\n";
  co_await asio::async_write(input, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw ProbeError(fmt::format("error writing to the MCP server: {}", ec.message()));
  // The session ends here: the pipes close and the child is stopped with everything it started.
  input.close(ec);
  output.close(ec);
  child->stop();
}

asio::awaitable<void> http_handshake(asio::any_io_executor ex, const std::string& transport, const ConnectionSpec& definition,
                                     std::shared_ptr<std::atomic<bool>> unauthorized,
                                     const std::shared_ptr<net::IoScope>& scope, const ProbeOptions& options) {
  if (!definition.url) throw ProbeError("Missing MCP URL");
  net::HttpClientOptions http_options;
  http_options.default_headers = validate_probe_headers(definition.headers);
  http_options.connect_timeout = options.connect_timeout;
  try {
    http_options.proxy = net::choose_outbound_proxy(*definition.url, options.global_proxy_url);
  } catch (const AppError& e) {
    throw ProbeError(e.what());
  }
  auto http = std::make_shared<net::HttpClient>(ex, std::move(http_options), scope);
  ClientIdentity identity{.version = options.client_version};
  // A broken event stream leaves the handshake as the client's failure: it becomes the probe's here.
  try {
    if (transport == "http") {
      UnauthorizedAwareClient client(http, unauthorized);
      std::string url = *definition.url;
      co_await streamable_http_handshake(client, url, identity);
      co_return;
    }
    auto parsed = boost::urls::parse_uri(*definition.url);
    if (!parsed) throw ProbeError(fmt::format("invalid URI: {}", parsed.error().message()));
    boost::urls::url sse_url(*parsed);
    SameOriginSseClient client(sse_url, http, unauthorized);
    co_await sse_handshake(client, sse_url, identity);
  } catch (const net::HttpSendError& e) {
    throw ProbeError(e.what());
  }
}

}  // namespace

ConnectionSpec read_connection_spec(const bj::value& value) {
  static constexpr std::string_view names[] = {"type", "command", "args", "env", "cwd", "url", "headers"};
  const bj::value* members[7] = {};
  if (const auto* obj = value.if_object()) {
    for (std::size_t i = 0; i < 7; ++i) members[i] = obj->if_contains(names[i]);
  } else if (const auto* arr = value.if_array()) {
    if (arr->size() != 7)
      throw ProbeError(fmt::format("invalid length {}, expected struct ConnectionSpec with 7 elements", arr->size()));
    for (std::size_t i = 0; i < 7; ++i) members[i] = &(*arr)[i];
  } else {
    throw ProbeError(expected(value, "struct ConnectionSpec"));
  }
  ConnectionSpec definition;
  definition.type = optional_text(members[0]);
  definition.command = optional_text(members[1]);
  definition.args = text_list(members[2]);
  definition.env = text_map(members[3]);
  definition.cwd = optional_text(members[4]);
  definition.url = optional_text(members[5]);
  definition.headers = text_map(members[6]);
  return definition;
}

std::string choose_transport(const ConnectionSpec& definition) {
  if (definition.type) return *definition.type;
  if (definition.url && !definition.command) return "http";
  return "stdio";
}

std::string resolve_stdio_command(const std::string& command, const ConnectionSpec& definition) {
  if (command.find('/') != std::string::npos || command.empty()) return command;
  std::optional<std::string> search;
  for (const auto& [name, value] : definition.env) {
    if (text::iequals_ascii(name, "PATH")) {
      search = value;
      break;
    }
  }
  if (!search) {
    const char* own = std::getenv("PATH");
    search = own ? own : "";
  }
  std::string_view rest = *search;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + command;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return command;
}

std::vector<std::string> build_child_environment(const std::vector<std::string>& inherited, const ConnectionSpec& definition,
                                                 const std::optional<std::string>& proxy_url) {
  std::vector<std::string> env = inherited;
  auto spec_names = [&](std::string_view wanted) {
    for (const auto& [name, value] : definition.env)
      if (text::iequals_ascii(name, wanted)) return true;
    return false;
  };
  bool spec_has_proxy = spec_names("HTTP_PROXY") || spec_names("HTTPS_PROXY") || spec_names("ALL_PROXY");
  if (!spec_has_proxy && proxy_url) {
    std::string url(text::trim(*proxy_url));
    auto colon = url.find("://");
    std::string scheme = colon == std::string::npos ? "" : text::to_lower_ascii(url.substr(0, colon));
    if (scheme == "http" || scheme == "https") {
      for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) set_env(env, name, url);
      bool no_proxy_set = false;
      for (const auto& e : inherited)
        if (env_name(e) == "NO_PROXY" || env_name(e) == "no_proxy") no_proxy_set = true;
      if (!no_proxy_set && !spec_names("NO_PROXY")) {
        set_env(env, "NO_PROXY", "localhost,127.0.0.1,::1");
        set_env(env, "no_proxy", "localhost,127.0.0.1,::1");
      }
    }
  }
  for (const auto& [name, value] : definition.env) set_env(env, name, value);
  return env;
}

void ProbeChild::stop() {
  int pid = pid_.exchange(-1);
  if (pid > 0) platform::kill_process_group_and_reap(pid);
}

asio::awaitable<void> probe_mcp_server(asio::any_io_executor executor, bj::value server,
                                       std::shared_ptr<std::atomic<bool>> unauthorized,
                                       std::shared_ptr<net::IoScope> scope, ProbeOptions options) {
  ConnectionSpec definition = read_connection_spec(server);
  std::string transport = choose_transport(definition);
  if (transport == "stdio") {
    co_await stdio_handshake(executor, definition, scope, options);
  } else if (transport == "http" || transport == "sse") {
    co_await http_handshake(executor, transport, definition, unauthorized, scope, options);
  } else {
    throw ProbeError("Unsupported MCP transport");
  }
}

}  // namespace vellmar::services::mcp
