#include "services/proxy/proxy_service.h"

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <mutex>

#include "core/error.h"
#include "database/async.h"
#include "mode/current.h"
#include "settings/settings_store.h"

namespace vellmar::services::proxy {

namespace vp = vellmar::proxy;

namespace {

}  // namespace

std::string proxy_base_url(std::string_view host, std::uint16_t port) {
  std::string h(host);
  if (h == "::") h = "::1";
  if (h == "0.0.0.0") h = "127.0.0.1";
  if (h.find(':') != std::string::npos && !h.starts_with('[')) return "http://[" + h + "]:" + std::to_string(port);
  return "http://" + h + ":" + std::to_string(port);
}

// ---- the application-handle slot ----

void ProxyService::set_app_handle(std::shared_ptr<vp::AppHandle> handle) {
  std::shared_ptr<vp::AppHandle> previous;
  {
    std::unique_lock lock(handle_mutex_);
    previous = std::exchange(app_handle_, std::move(handle));
  }
}

std::shared_ptr<vp::AppHandle> ProxyService::app_handle() const {
  std::shared_lock lock(handle_mutex_);
  return app_handle_;
}

void ProxyService::emit_event(std::string_view name, const boost::json::value& payload) const {
  auto handle = app_handle();
  if (!handle) return;
  try {
    handle->emit_event(name, payload);
  } catch (...) {
    spdlog::warn("发送事件 {} 失败: {}", name, error_text(std::current_exception()));
  }
}

void ProxyService::refresh_tray() const {
  auto handle = app_handle();
  if (!handle) return;
  boost::asio::post(database::blocking_executor(), [handle] {
    try {
      handle->refresh_tray_if_changed();
    } catch (...) {
      spdlog::warn("刷新托盘失败: {}", error_text(std::current_exception()));
    }
  });
}

// ---- the server slot ----

bool ProxyService::is_running() const { return server() != nullptr; }

std::shared_ptr<vp::ProxyServer> ProxyService::server() const {
  std::shared_lock lock(server_mutex_);
  return server_;
}

std::shared_ptr<vp::ProxyServer> ProxyService::put_server(std::shared_ptr<vp::ProxyServer> server) {
  std::unique_lock lock(server_mutex_);
  return std::exchange(server_, std::move(server));
}

vp::ProxyState ProxyService::build_state(vp::ProxyServerConfig config, database::Database db,
                                         std::shared_ptr<vp::AppHandle> app_handle) {
  return vp::build_proxy_state(std::move(config), std::move(db), std::move(app_handle));
}

boost::asio::awaitable<void> ProxyService::stop() {
  std::shared_ptr<vp::ProxyServer> server = put_server(nullptr);
  std::optional<std::string> failure;
  if (!server) {
    failure = "代理服务器未运行";
  } else {
    std::exception_ptr stop_error;
    try {
      auto stopping = server->stop();
      co_await std::move(stopping);
    } catch (...) {
      stop_error = std::current_exception();
    }
    server.reset();  // discarded whether or not it stopped cleanly
    if (stop_error) failure = "停止代理服务器失败: " + error_text(stop_error);
  }
  if (!failure) {
    std::optional<database::GlobalProxyConfig> config;
    try {
      auto read = database::get_global_proxy_config(db_);
      config = co_await std::move(read);
    } catch (...) {
      failure = "获取全局代理配置失败: " + error_text(std::current_exception());
    }
    if (config && config->proxy_enabled) {
      config->proxy_enabled = false;
      try {
        auto write = database::update_global_proxy_config(db_, *config);
        co_await std::move(write);
      } catch (...) {
        spdlog::warn("更新代理总开关失败: {}", error_text(std::current_exception()));
      }
    }
    if (!failure) spdlog::info("代理服务器已停止");
  }
  refresh_tray();
  if (failure) throw AppError::message(*failure);
}

void ProxyService::set_active_target(model::AppType app, const model::Provider& provider) const {
  std::shared_lock slot(server_mutex_);  // held around the table change: the slot's lock first
  if (!server_) return;
  const vp::ProxyState& state = server_->state();
  std::unique_lock lock(state.active_targets->mutex);
  state.active_targets->targets.insert_or_assign(std::string(model::as_str(app)),
                                                 model::ActiveTarget{std::string(model::as_str(app)), provider.name_,
                                                                     provider.id_});
}

void ProxyService::reset_circuit_breakers(model::AppType app, std::optional<std::string_view> provider_id) const {
  std::shared_lock slot(server_mutex_);
  if (!server_) return;
  vp::CircuitBreakerTable& table = *server_->state().circuit_breakers;
  if (provider_id)
    table.remove(model::as_str(app), *provider_id);
  else
    table.remove_app(model::as_str(app));
}

boost::asio::awaitable<void> ProxyService::clear_app_health(model::AppType app) const {
  auto clear = database::clear_provider_health_async(db_, std::string(model::as_str(app)));
  co_await std::move(clear);
  reset_circuit_breakers(app, std::nullopt);
}

boost::asio::awaitable<TakeoverUrls> ProxyService::takeover_base_url() const {
  std::optional<database::ProxyListenerSettings> listener;
  std::string failure;
  try {
    auto read = database::run_proxy_dao_async(db_);
    listener = co_await std::move(read);
  } catch (...) {
    failure = "获取代理配置失败: " + error_text(std::current_exception());
  }
  if (!listener) throw AppError::message(failure);
  std::uint16_t port = listener->listen_port;
  if (auto running = server()) {
    model::ProxyStatus status = running->status();
    if (status.running_) port = status.port_;
  }
  if (port == 0) throw AppError::message("代理监听端口为 0，但代理服务器尚未运行，无法生成接管地址");
  // The client host is a settings read: a small file behind the settings lock, cached in memory.
  auto host_read = database::run_blocking(db_, [](database::Database&) { return settings::settings_proxy_client_host(); });
  std::optional<std::string> client_host = co_await std::move(host_read);
  std::string base = proxy_base_url(client_host ? *client_host : listener->listen_address, port);
  co_return TakeoverUrls{base, base + "/v1"};
}

boost::asio::awaitable<void> ProxyService::save_dynamic_port(vp::ProxyServerConfig config, std::uint16_t bound_port) const {
  if (config.listen_port != 0) co_return;
  std::optional<database::GlobalProxyConfig> global;
  std::string failure;
  try {
    auto read = database::get_global_proxy_config(db_);
    global = co_await std::move(read);
  } catch (...) {
    failure = "获取全局代理配置失败: " + error_text(std::current_exception());
  }
  if (!global) throw AppError::message(failure);
  global->listen_port = bound_port;
  bool saved = false;
  try {
    auto write = database::update_global_proxy_config(db_, *global);
    co_await std::move(write);
    saved = true;
  } catch (...) {
    failure = "保存动态代理端口失败: " + error_text(std::current_exception());
  }
  if (!saved) throw AppError::message(failure);
}

boost::asio::awaitable<void> stop_proxy_if_idle(ProxyService& service) {
  // The mode reads take the live-state lock and read the file: blocking pool.
  auto routed = database::run_blocking(service.db(), [](database::Database&) { return mode::any_app_in_proxy_mode(); });
  if (co_await std::move(routed)) co_return;
  if (!service.is_running()) co_return;
  std::string failure;
  try {
    auto stopping = service.stop();
    co_await std::move(stopping);
  } catch (...) {
    failure = error_text(std::current_exception());
  }
  if (!failure.empty()) spdlog::warn("停止代理服务失败: {}", failure);
}

}  // namespace vellmar::services::proxy
