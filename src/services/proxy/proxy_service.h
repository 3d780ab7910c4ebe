// The proxy service: the one object through which the rest of the program reaches the local proxy. It
// holds the database handle, the server slot (the running server, empty while none runs), the slot of
// the desktop application's handle (events to the web UI, the tray) and the switch lock; it answers
// whether the server runs, stops it, builds the address taken-over tools are pointed at, records which
// provider serves each application and resets circuit breakers.
//
// Both slots are only held for a lookup or a swap, never across an await. Operations that touch the
// database or files are coroutines that run that work on the blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "database/database.h"
#include "mode/switch_lock.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "proxy/proxy_state.h"

namespace vellmar::services::proxy {

// The base address taken-over clients get, and the same followed by "/v1".
struct TakeoverUrls {
  std::string base_url;
  std::string v1_url;
  bool operator==(const TakeoverUrls&) const = default;
};

// "http://{host}:{port}": "0.0.0.0" becomes "127.0.0.1" and "::" becomes "::1"; a host holding ":"
// that does not begin with "[" is bracketed.
std::string proxy_base_url(std::string_view host, std::uint16_t port);

class ProxyService {
 public:
  explicit ProxyService(database::Database db) : db_(std::move(db)) {}
  ProxyService(const ProxyService&) = delete;
  ProxyService& operator=(const ProxyService&) = delete;

  const database::Database& db() const { return db_; }
  // The per-application switch lock (one table for the whole process).
  mode::SwitchLock& switch_lock() { return switch_lock_; }

  // ---- the application-handle slot ----
  // Replaces the handle (start-up fills it once); a previous one is dropped.
  void set_app_handle(std::shared_ptr<vellmar::proxy::AppHandle> handle);
  std::shared_ptr<vellmar::proxy::AppHandle> app_handle() const;
  // Sends the event through the handle; a failure is logged ("发送事件 {} 失败: {}"), never returned.
  // Nothing without a handle.
  void emit_event(std::string_view name, const boost::json::value& payload) const;
  // Starts the tray refresh on the blocking pool and returns at once; nothing without a handle.
  void refresh_tray() const;

  // ---- the server slot ----
  bool is_running() const;
  std::shared_ptr<vellmar::proxy::ProxyServer> server() const;
  // Puts a started server into the slot (the start path); answers the one it replaced.
  std::shared_ptr<vellmar::proxy::ProxyServer> put_server(std::shared_ptr<vellmar::proxy::ProxyServer> server);
  // A fresh state for one server start (every table empty); `db` shared, not reopened.
  static vellmar::proxy::ProxyState build_state(vellmar::proxy::ProxyServerConfig config, database::Database db,
                                                std::shared_ptr<vellmar::proxy::AppHandle> app_handle);

  // Takes the server out of the slot (empty from then on, whatever follows) and stops it; then switches
  // the stored proxy-enabled flag off when it is on (a failed save is only logged). The tray is refreshed
  // in every outcome. Throws AppError: "代理服务器未运行", "停止代理服务器失败: {}",
  // "获取全局代理配置失败: {}".
  boost::asio::awaitable<void> stop();
  // With a running server: records the provider as the application's active target.
  void set_active_target(model::AppType app, const model::Provider& provider) const;
  // With a running server: removes the application's breaker of `provider_id`, or every breaker of the
  // application without one.
  void reset_circuit_breakers(model::AppType app, std::optional<std::string_view> provider_id) const;
  // Deletes the application's provider-health rows (blocking pool), then resets its breakers; on a
  // delete error the breakers stay and the error is thrown.
  boost::asio::awaitable<void> clear_app_health(model::AppType app) const;

  // The address taken-over clients are pointed at: the client host from the settings (else the listen
  // address) and the running server's bound port (else the configured one). Throws AppError
  // "获取代理配置失败: {}", or "代理监听端口为 0，但代理服务器尚未运行，无法生成接管地址".
  boost::asio::awaitable<TakeoverUrls> takeover_base_url() const;
  // When the server was started with port 0, stores the bound port as the listen port. Throws AppError
  // "获取全局代理配置失败: {}" or "保存动态代理端口失败: {}".
  boost::asio::awaitable<void> save_dynamic_port(vellmar::proxy::ProxyServerConfig config, std::uint16_t bound_port) const;

 private:
  database::Database db_;
  mutable std::shared_mutex server_mutex_;
  std::shared_ptr<vellmar::proxy::ProxyServer> server_;
  mutable std::shared_mutex handle_mutex_;
  std::shared_ptr<vellmar::proxy::AppHandle> app_handle_;
  mode::SwitchLock switch_lock_;
};

// Stops the server when no application is routed any more; a stop failure is logged ("停止代理服务失败: {}").
// Never fails.
boost::asio::awaitable<void> stop_proxy_if_idle(ProxyService& service);

}  // namespace vellmar::services::proxy
