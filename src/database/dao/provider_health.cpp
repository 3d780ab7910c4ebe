#include "database/dao/provider_health.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <limits>

#include "database/dao/rows.h"
#include "database/database.h"
#include "database/proxy_config.h"

namespace vellmar::database {

using model::AppType;

VELLMAR_RECORD_DEF(ProviderHealth, "ProviderHealth",
                   field<&ProviderHealth::provider_id_>("provider_id"),
                   field<&ProviderHealth::app_type_>("app_type"),
                   field<&ProviderHealth::is_healthy_>("is_healthy"),
                   field<&ProviderHealth::consecutive_failures_>("consecutive_failures"),
                   field<&ProviderHealth::last_success_at_>("last_success_at").null_if_none(),
                   field<&ProviderHealth::last_failure_at_>("last_failure_at").null_if_none(),
                   field<&ProviderHealth::last_error_>("last_error").null_if_none(),
                   field<&ProviderHealth::updated_at_>("updated_at"))

std::string now_rfc3339() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto secs = floor<seconds>(now);
  const auto micros = duration_cast<microseconds>(now - secs).count();
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

namespace {

std::uint32_t read_failure_count(const Statement& st, int col) {
  std::int64_t v = st.get_int64(col);
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    throw AppError::database(fmt::format("Integral value out of range at index {}: {}", col, v));
  return static_cast<std::uint32_t>(v);
}

}  // namespace

ProviderHealth ProviderHealthTable::get_provider_health(std::string_view provider_id, AppType app) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(
      "SELECT provider_id, app_type, is_healthy, consecutive_failures, last_success_at, last_failure_at, "
      "last_error, updated_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2");
  st->bind(1, provider_id).bind(2, model::as_str(app));
  if (!st->step()) {
    ProviderHealth fresh;
    fresh.provider_id_ = std::string(provider_id);
    fresh.app_type_ = std::string(model::as_str(app));
    fresh.updated_at_ = now_rfc3339();
    return fresh;
  }
  return decode_strictly(*st, [](const Statement& row) {
    ProviderHealth h;
    h.provider_id_ = read_text_column(row, 0);
    h.app_type_ = read_text_column(row, 1);
    h.is_healthy_ = row.get_bool(2);
    h.consecutive_failures_ = read_failure_count(row, 3);
    h.last_success_at_ = read_opt_text_column(row, 4);
    h.last_failure_at_ = read_opt_text_column(row, 5);
    h.last_error_ = read_opt_text_column(row, 6);
    h.updated_at_ = read_text_column(row, 7);
    return h;
  });
}

void ProviderHealthTable::update_provider_health(std::string_view provider_id, AppType app, bool success,
                                                 std::uint32_t failure_threshold,
                                                 const std::optional<std::string>& error) const {
  const std::string now = now_rfc3339();
  const std::string_view app_id = model::as_str(app);
  auto conn = db_.lock_conn();

  // A missing row starts from zero; a failing read is an error, never a silent reset of the count.
  std::uint32_t previous = 0;
  {
    auto st = conn.prepare_cached(
        "SELECT consecutive_failures FROM provider_health WHERE provider_id = ?1 AND app_type = ?2");
    st->bind(1, provider_id).bind(2, app_id);
    if (st->step()) previous = read_failure_count(*st, 0);
  }

  bool healthy = true;
  std::uint32_t failures = 0;
  std::optional<std::string> success_at;
  std::optional<std::string> failure_at;
  if (success) {
    success_at = now;
  } else {
    failures = previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
    healthy = failures < failure_threshold;
    failure_at = now;
  }

  auto st = conn.prepare_cached(
      "INSERT OR REPLACE INTO provider_health (provider_id, app_type, is_healthy, consecutive_failures, "
      "last_success_at, last_failure_at, last_error, updated_at) VALUES (?1, ?2, ?3, ?4, "
      "COALESCE(?5, (SELECT last_success_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), "
      "COALESCE(?6, (SELECT last_failure_at FROM provider_health WHERE provider_id = ?1 AND app_type = ?2)), "
      "?7, ?8)");
  st->bind(1, provider_id)
      .bind(2, app_id)
      .bind(3, healthy)
      .bind(4, static_cast<std::int64_t>(failures))
      .bind(5, success_at)
      .bind(6, failure_at)
      .bind(7, error)
      .bind(8, now);
  st->run();
}

void ProviderHealthTable::clear_all_provider_health() const {
  {
    auto conn = db_.lock_conn();
    exec(conn, "DELETE FROM provider_health");
  }
  spdlog::debug("Cleared all provider health records");
}

void ProviderHealthTable::clear_provider_health_for_app(AppType app) const {
  auto conn = db_.lock_conn();
  delete_provider_health_for_app(conn, model::as_str(app));
}

std::optional<LiveConfigBackup> ProviderHealthTable::get_live_backup(AppType app) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(
      "SELECT app_type, original_config, backed_up_at FROM proxy_live_backup WHERE app_type = ?1");
  st->bind(1, model::as_str(app));
  if (!st->step()) return std::nullopt;
  return LiveConfigBackup{st->get_text(0), st->get_text(1), st->get_text(2)};
}

void ProviderHealthTable::delete_live_backup(AppType app) const {
  {
    auto conn = db_.lock_conn();
    Statement st(conn, "DELETE FROM proxy_live_backup WHERE app_type = ?1");
    st.bind(1, model::as_str(app)).run();
  }
  spdlog::info("已删除 {} Live 配置备份", model::as_str(app));
}

}  // namespace vellmar::database
