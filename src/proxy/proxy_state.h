// What one run of the local proxy server shares between its request handlers (`ProxyState`), the
// listener settings it runs with, the desktop application as the proxy reaches it, and the server as its
// owner (the proxy service) holds it.
//
// Every field of `ProxyState` but the application handle and the plain listener settings is a shared
// handle, so a copy per request only counts references; a new server start builds a new state, so every
// table starts empty again and only the database is shared across runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "database/database.h"
#include "model/proxy_status.h"

namespace vellmar::proxy {

// The listener settings a server starts with.
struct ProxyServerConfig {
  std::string listen_address = "127.0.0.1";
  std::uint16_t listen_port = 15721;  // 0: bind a free port
  bool enable_logging = true;
  bool operator==(const ProxyServerConfig&) const = default;
};

// The desktop application as the proxy and its service reach it. Filled in once at start-up; absent in
// tests and reduced starts, where events and tray refreshes are skipped.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends a named event to the web UI; throws (AppError or std::exception) when it cannot.
  virtual void emit_event(std::string_view name, const boost::json::value& payload) = 0;
  // Rebuilds the tray's menu model and refreshes the tray when it changed. Blocking; runs on the blocking
  // pool.
  virtual void refresh_tray_if_changed() = 0;
};

// A value with its own lock.
template <class T>
struct Locked {
  mutable std::mutex mutex;
  T value{};
};

// The circuit breaker of one (application, provider) pair; it comes with the provider router.
class CircuitBreaker;

// Application id -> the provider that serves it now; the status lists it as `active_targets`.
struct ActiveTargetTable {
  mutable std::shared_mutex mutex;
  std::map<std::string, model::ActiveTarget, std::less<>> targets;
};

// The provider router's circuit breakers, keyed "{application id}:{provider id}".
struct CircuitBreakerTable {
  mutable std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<CircuitBreaker>, std::less<>> breakers;

  void remove(std::string_view app_id, std::string_view provider_id);
  // Every breaker whose key begins with "{app_id}:".
  void remove_app(std::string_view app_id);
  std::vector<std::string> keys() const;
};

struct ProxyState {
  std::shared_ptr<AppHandle> app_handle;  // a copy of the service's slot at the start
  database::Database db;                  // the service's handle, shared
  std::shared_ptr<Locked<ProxyServerConfig>> live_config;
  std::shared_ptr<Locked<model::ProxyStatus>> status;  // created in its empty state
  std::shared_ptr<Locked<std::optional<std::chrono::steady_clock::time_point>>> start_time;
  std::shared_ptr<ActiveTargetTable> active_targets;
  std::shared_ptr<CircuitBreakerTable> circuit_breakers;  // the provider router's table
  ProxyServerConfig listener_config;                      // as the start was given
};

// A fresh state for one server start: every table empty, the status in its empty state.
ProxyState build_proxy_state(ProxyServerConfig config, database::Database db, std::shared_ptr<AppHandle> app_handle);

// A running proxy server as its owner holds it.
class ProxyServer {
 public:
  virtual ~ProxyServer() = default;
  virtual model::ProxyStatus status() const = 0;
  // Stops the listener and waits for it; throws AppError.
  virtual boost::asio::awaitable<void> stop() = 0;
  virtual const ProxyState& state() const = 0;
};

}  // namespace vellmar::proxy
