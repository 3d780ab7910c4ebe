#include "database/proxy_config.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <limits>

#include "core/error.h"
#include "database/dao/proxy.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace {
template <class T>
T get_unsigned(const Statement& st, int col) {
  std::int64_t v = st.get_int64(col);
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
    throw AppError::database(fmt::format("Integral value out of range at index {}: {}", col, v));
  return static_cast<T>(v);
}
}  // namespace

AppProxyConfig load_proxy_config_for_app(sqlite3* db, std::string_view app) {
  Statement st(db,
               "SELECT app_type, enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout, "
               "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
               "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests "
               "FROM proxy_config WHERE app_type = ?1");
  st.bind(1, app);
  if (!st.step()) throw AppError::database("Query returned no rows");
  AppProxyConfig c;
  c.app_type = st.get_text(0);
  c.enabled = st.get_bool(1);
  c.auto_failover_enabled = st.get_bool(2);
  c.max_retries = get_unsigned<std::uint32_t>(st, 3);
  c.streaming_first_byte_timeout = get_unsigned<std::uint32_t>(st, 4);
  c.streaming_idle_timeout = get_unsigned<std::uint32_t>(st, 5);
  c.non_streaming_timeout = get_unsigned<std::uint32_t>(st, 6);
  c.circuit_failure_threshold = get_unsigned<std::uint32_t>(st, 7);
  c.circuit_success_threshold = get_unsigned<std::uint32_t>(st, 8);
  c.circuit_timeout_seconds = get_unsigned<std::uint32_t>(st, 9);
  c.circuit_error_rate_threshold = st.get_double(10);
  c.circuit_min_requests = get_unsigned<std::uint32_t>(st, 11);
  return c;
}

std::string load_pricing_model_source(sqlite3* db, std::string_view app) {
  Statement st(db, "SELECT pricing_model_source FROM proxy_config WHERE app_type = ?1");
  st.bind(1, app);
  if (!st.step()) throw AppError::database("Query returned no rows");
  return st.get_text(0);
}

GlobalProxyConfig load_global_proxy_config(sqlite3* db) {
  Statement st(db,
               "SELECT proxy_enabled, listen_address, listen_port, enable_logging FROM proxy_config "
               "WHERE app_type = 'claude'");
  if (!st.step()) throw AppError::database("Query returned no rows");
  GlobalProxyConfig c;
  c.proxy_enabled = st.get_bool(0);
  c.listen_address = st.get_text(1);
  c.listen_port = get_unsigned<std::uint16_t>(st, 2);
  c.enable_logging = st.get_bool(3);
  return c;
}

void store_global_proxy_config(sqlite3* db, const GlobalProxyConfig& config) {
  Statement st(db,
               "UPDATE proxy_config SET proxy_enabled = ?1, listen_address = ?2, listen_port = ?3, "
               "enable_logging = ?4, updated_at = datetime('now')");
  st.bind(1, config.proxy_enabled)
      .bind(2, config.listen_address)
      .bind(3, static_cast<std::int64_t>(config.listen_port))
      .bind(4, config.enable_logging);
  st.run();
}

void delete_provider_health_for_app(sqlite3* db, std::string_view app) {
  Statement st(db, "DELETE FROM provider_health WHERE app_type = ?1");
  st.bind(1, app).run();
  spdlog::debug("Cleared provider health records for app {}", app);
}

AppProxyConfig get_proxy_config_for_app_blocking(const Database& db, std::string_view app) {
  return ProxyConfigTable(db).get_proxy_config_for_app(app);
}

std::string get_pricing_model_source_blocking(const Database& db, std::string_view app) {
  return ProxyConfigTable(db).get_pricing_model_source(app);
}

}  // namespace vellmar::database
