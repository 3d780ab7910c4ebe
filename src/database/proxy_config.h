// The proxy configuration rows of `proxy_config`: the global listener settings (kept in every row, read
// from the "claude" row) and one application's proxy options, read through the `proxy_config_by_app`
// cache. The table operations of `Database` and the records' JSON forms are in dao/proxy.h.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vellmar::database {

class Database;

struct GlobalProxyConfig {
  bool proxy_enabled = false;
  std::string listen_address = "127.0.0.1";
  std::uint16_t listen_port = 15721;
  bool enable_logging = true;
  bool operator==(const GlobalProxyConfig&) const = default;
};

struct AppProxyConfig {
  std::string app_type;
  bool enabled = false;
  bool auto_failover_enabled = false;
  std::uint32_t max_retries = 3;
  std::uint32_t streaming_first_byte_timeout = 60;
  std::uint32_t streaming_idle_timeout = 120;
  std::uint32_t non_streaming_timeout = 600;
  std::uint32_t circuit_failure_threshold = 4;
  std::uint32_t circuit_success_threshold = 2;
  std::uint32_t circuit_timeout_seconds = 60;
  double circuit_error_rate_threshold = 0.6;
  std::uint32_t circuit_min_requests = 10;
  bool operator==(const AppProxyConfig&) const = default;
};

// Loaders on a connection whose lock the caller holds.
AppProxyConfig load_proxy_config_for_app(sqlite3* db, std::string_view app);
std::string load_pricing_model_source(sqlite3* db, std::string_view app);
GlobalProxyConfig load_global_proxy_config(sqlite3* db);
// "DELETE FROM provider_health WHERE app_type = ?1"; logs "Cleared provider health records for app {}" (debug).
void delete_provider_health_for_app(sqlite3* db, std::string_view app);

// Writes the listener settings into every row.
void store_global_proxy_config(sqlite3* db, const GlobalProxyConfig& config);
// Blocking reads through the caches (they take the connection lock on a miss); a missing row seeds the
// table and gives the defaults (ProxyConfigTable::get_proxy_config_for_app, get_pricing_model_source).
AppProxyConfig get_proxy_config_for_app_blocking(const Database& db, std::string_view app);
std::string get_pricing_model_source_blocking(const Database& db, std::string_view app);

}  // namespace vellmar::database
