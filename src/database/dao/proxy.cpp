#include "database/dao/proxy.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/text.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "database/read_cache.h"
#include "settings/settings_store.h"

namespace vellmar::database {

using model::AppType;

VELLMAR_RECORD_DEF(AppProxyConfig, "AppProxyConfig",
                   field<&AppProxyConfig::app_type>("appType"),
                   field<&AppProxyConfig::enabled>("enabled"),
                   field<&AppProxyConfig::auto_failover_enabled>("autoFailoverEnabled"),
                   field<&AppProxyConfig::max_retries>("maxRetries"),
                   field<&AppProxyConfig::streaming_first_byte_timeout>("streamingFirstByteTimeout"),
                   field<&AppProxyConfig::streaming_idle_timeout>("streamingIdleTimeout"),
                   field<&AppProxyConfig::non_streaming_timeout>("nonStreamingTimeout"),
                   field<&AppProxyConfig::circuit_failure_threshold>("circuitFailureThreshold"),
                   field<&AppProxyConfig::circuit_success_threshold>("circuitSuccessThreshold"),
                   field<&AppProxyConfig::circuit_timeout_seconds>("circuitTimeoutSeconds"),
                   field<&AppProxyConfig::circuit_error_rate_threshold>("circuitErrorRateThreshold"),
                   field<&AppProxyConfig::circuit_min_requests>("circuitMinRequests"))

VELLMAR_RECORD_DEF(GlobalProxyConfig, "GlobalProxyConfig",
                   field<&GlobalProxyConfig::proxy_enabled>("proxyEnabled"),
                   field<&GlobalProxyConfig::listen_address>("listenAddress"),
                   field<&GlobalProxyConfig::listen_port>("listenPort"),
                   field<&GlobalProxyConfig::enable_logging>("enableLogging"))

const std::array<AppProxyConfig, 5> PROXY_CONFIG_SEEDS = {
    AppProxyConfig{"claude", false, false, 6, 90, 180, 600, 8, 3, 90, 0.7, 15},
    AppProxyConfig{"codex", false, false, 3, 60, 120, 600, 4, 2, 60, 0.6, 10},
    AppProxyConfig{"gemini", false, false, 5, 60, 120, 600, 4, 2, 60, 0.6, 10},
    AppProxyConfig{"grokbuild", false, false, 3, 60, 120, 600, 4, 2, 60, 0.6, 10},
    AppProxyConfig{"agy", false, false, 3, 60, 120, 600, 4, 2, 60, 0.6, 10},
};

AppProxyConfig default_proxy_config_for(std::string_view app) {
  for (const AppProxyConfig& seed : PROXY_CONFIG_SEEDS)
    if (seed.app_type == app) return seed;
  AppProxyConfig generic;
  generic.app_type = std::string(app);
  return generic;
}

namespace {

constexpr const char* SEED_INSERT =
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout,\n"
    "  streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold,\n"
    "  circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests)\n"
    "VALUES (?1, ?2, ?3, ?4, 600, ?5, ?6, ?7, ?8, ?9)";

void insert_seed_row(sqlite3* db, const AppProxyConfig& c) {
  Statement st(db, SEED_INSERT);
  st.bind(1, c.app_type)
      .bind(2, static_cast<std::int64_t>(c.max_retries))
      .bind(3, static_cast<std::int64_t>(c.streaming_first_byte_timeout))
      .bind(4, static_cast<std::int64_t>(c.streaming_idle_timeout))
      .bind(5, static_cast<std::int64_t>(c.circuit_failure_threshold))
      .bind(6, static_cast<std::int64_t>(c.circuit_success_threshold))
      .bind(7, static_cast<std::int64_t>(c.circuit_timeout_seconds))
      .bind(8, c.circuit_error_rate_threshold)
      .bind(9, static_cast<std::int64_t>(c.circuit_min_requests));
  st.run();
}

template <class T>
T read_unsigned(const Statement& st, int col) {
  std::int64_t v = st.get_int64(col);
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
    throw AppError::database(fmt::format("Integral value out of range at index {}: {}", col, v));
  return static_cast<T>(v);
}

// The row's automatic-failover switch, or none when the application has no row.
std::optional<bool> read_auto_failover(const Database::ConnGuard& conn, std::string_view app) {
  auto st = conn.prepare_cached("SELECT auto_failover_enabled != 0 FROM proxy_config WHERE app_type = ?1");
  st->bind(1, app);
  if (!st->step()) return std::nullopt;
  return st->get_bool(0);
}

}  // namespace

void ProxyConfigTable::ensure_proxy_config_rows() const {
  auto conn = db_.lock_conn();
  for (const AppProxyConfig& seed : PROXY_CONFIG_SEEDS) insert_seed_row(conn, seed);
}

AppProxyConfig ProxyConfigTable::load_proxy_config_for_app(std::string_view app) const {
  {
    auto conn = db_.lock_conn();
    auto st = conn.prepare_cached(
        "SELECT app_type, enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout,\n"
        "  streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold,\n"
        "  circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests\n"
        "FROM proxy_config WHERE app_type = ?1");
    st->bind(1, app);
    if (st->step()) {
      AppProxyConfig c;
      c.app_type = st->get_text(0);
      c.enabled = st->get_bool(1);
      c.auto_failover_enabled = st->get_bool(2);
      c.max_retries = read_unsigned<std::uint32_t>(*st, 3);
      c.streaming_first_byte_timeout = read_unsigned<std::uint32_t>(*st, 4);
      c.streaming_idle_timeout = read_unsigned<std::uint32_t>(*st, 5);
      c.non_streaming_timeout = read_unsigned<std::uint32_t>(*st, 6);
      c.circuit_failure_threshold = read_unsigned<std::uint32_t>(*st, 7);
      c.circuit_success_threshold = read_unsigned<std::uint32_t>(*st, 8);
      c.circuit_timeout_seconds = read_unsigned<std::uint32_t>(*st, 9);
      c.circuit_error_rate_threshold = st->get_double(10);
      c.circuit_min_requests = read_unsigned<std::uint32_t>(*st, 11);
      return c;
    }
  }
  ensure_proxy_config_rows();
  AppProxyConfig generic;
  generic.app_type = std::string(app);
  return generic;
}

AppProxyConfig ProxyConfigTable::get_proxy_config_for_app(std::string_view app) const {
  return db_.caches().proxy_config_by_app.get_or_load(std::string(app), [&] { return load_proxy_config_for_app(app); });
}

void ProxyConfigTable::update_proxy_config_for_app(const AppProxyConfig& config) const {
  // NaN cannot be stored in the NOT NULL column, and an infinity would be written to the UI as null,
  // which no later save could read back.
  if (!std::isfinite(config.circuit_error_rate_threshold))
    throw AppError::invalid_input("circuitErrorRateThreshold must be a finite number");
  auto conn = db_.lock_conn();
  std::optional<bool> previous = read_auto_failover(conn, config.app_type);
  Statement st(conn,
               "UPDATE proxy_config SET enabled = ?2, auto_failover_enabled = ?3, max_retries = ?4,\n"
               "  streaming_first_byte_timeout = ?5, streaming_idle_timeout = ?6, non_streaming_timeout = ?7,\n"
               "  circuit_failure_threshold = ?8, circuit_success_threshold = ?9, circuit_timeout_seconds = ?10,\n"
               "  circuit_error_rate_threshold = ?11, circuit_min_requests = ?12, updated_at = datetime('now')\n"
               "WHERE app_type = ?1");
  st.bind(1, config.app_type)
      .bind(2, config.enabled)
      .bind(3, config.auto_failover_enabled)
      .bind(4, static_cast<std::int64_t>(config.max_retries))
      .bind(5, static_cast<std::int64_t>(config.streaming_first_byte_timeout))
      .bind(6, static_cast<std::int64_t>(config.streaming_idle_timeout))
      .bind(7, static_cast<std::int64_t>(config.non_streaming_timeout))
      .bind(8, static_cast<std::int64_t>(config.circuit_failure_threshold))
      .bind(9, static_cast<std::int64_t>(config.circuit_success_threshold))
      .bind(10, static_cast<std::int64_t>(config.circuit_timeout_seconds))
      .bind(11, config.circuit_error_rate_threshold)
      .bind(12, static_cast<std::int64_t>(config.circuit_min_requests));
  // An application without a row would otherwise be "saved" without anything being stored.
  if (st.run() == 0)
    throw AppError::database(fmt::format("No proxy configuration row for app {}", config.app_type));
  if (previous && *previous != config.auto_failover_enabled) {
    if (auto app = model::app_type_from_id(config.app_type)) db_.advance_auto_failover_epoch(*app);
  }
}

std::pair<bool, bool> ProxyConfigTable::get_proxy_takeover_flags(std::string_view app) const {
  try {
    auto conn = db_.lock_conn();
    auto st = conn.prepare_cached("SELECT enabled, auto_failover_enabled FROM proxy_config WHERE app_type = ?1");
    st->bind(1, app);
    if (!st->step()) return {false, false};
    return {st->get_bool(0), st->get_bool(1)};
  } catch (const AppError&) {
    return {false, false};
  }
}

void ProxyConfigTable::set_proxy_takeover_flags(std::string_view app, bool enabled, bool auto_failover) const {
  auto conn = db_.lock_conn();
  std::optional<bool> previous = read_auto_failover(conn, app);
  Statement st(conn,
               "UPDATE proxy_config SET enabled = ?2, auto_failover_enabled = ?3, updated_at = datetime('now') "
               "WHERE app_type = ?1");
  st.bind(1, app).bind(2, enabled).bind(3, auto_failover).run();
  if (previous && *previous != auto_failover) {
    if (auto id = model::app_type_from_id(app)) db_.advance_auto_failover_epoch(*id);
  }
}

GlobalProxyConfig ProxyConfigTable::get_global_proxy_config() const {
  {
    auto conn = db_.lock_conn();
    auto st = conn.prepare_cached(
        "SELECT proxy_enabled, listen_address, listen_port, enable_logging\n"
        "FROM proxy_config WHERE app_type = 'claude'");
    if (st->step()) {
      GlobalProxyConfig c;
      c.proxy_enabled = st->get_bool(0);
      c.listen_address = st->get_text(1);
      c.listen_port = read_unsigned<std::uint16_t>(*st, 2);
      c.enable_logging = st->get_bool(3);
      return c;
    }
  }
  ensure_proxy_config_rows();
  return GlobalProxyConfig{};
}

void ProxyConfigTable::update_global_proxy_config(const GlobalProxyConfig& config) const {
  auto conn = db_.lock_conn();
  store_global_proxy_config(conn, config);
}

std::pair<std::string, std::uint16_t> ProxyConfigTable::get_proxy_listen_addr() const {
  std::pair<std::string, std::uint16_t> addr{"127.0.0.1", 15721};
  try {
    auto conn = db_.lock_conn();
    auto st = conn.prepare_cached("SELECT listen_address, listen_port FROM proxy_config WHERE app_type = 'claude'");
    if (st->step()) addr = {st->get_text(0), read_unsigned<std::uint16_t>(*st, 1)};
  } catch (const AppError&) {
    addr = {"127.0.0.1", 15721};
  }
  if (auto host = settings::settings_proxy_client_host()) addr.first = *host;
  return addr;
}

std::string ProxyConfigTable::get_pricing_model_source(std::string_view app) const {
  return db_.caches().pricing_model_source_by_app.get_or_load(std::string(app), [&]() -> std::string {
    {
      auto conn = db_.lock_conn();
      auto st = conn.prepare_cached("SELECT pricing_model_source FROM proxy_config WHERE app_type = ?1");
      st->bind(1, app);
      if (st->step()) return st->get_text(0);
    }
    ensure_proxy_config_rows();
    return "response";
  });
}

void ProxyConfigTable::set_pricing_model_source(AppType app, std::string_view source) const {
  std::string_view trimmed = text::trim(source);
  if (trimmed != "request" && trimmed != "response")
    throw AppError::localized("error.invalidPricingMode", fmt::format("无效计费模式: {}", source),
                              fmt::format("Invalid pricing mode: {}", source));
  const std::string_view id = model::as_str(app);
  {
    auto conn = db_.lock_conn();
    insert_seed_row(conn, default_proxy_config_for(id));
  }
  auto conn = db_.lock_conn();
  Statement st(conn,
               "UPDATE proxy_config SET pricing_model_source = ?2, updated_at = datetime('now') WHERE app_type = ?1");
  st.bind(1, id).bind(2, trimmed);
  // Applications outside the table's five cannot hold a row; storing nothing is not a success.
  if (st.run() == 0) throw AppError::database(fmt::format("No proxy configuration row for app {}", id));
}

}  // namespace vellmar::database
