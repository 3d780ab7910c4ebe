// Provider health (consecutive failures per provider and application, recorded by the circuit breaker)
// and the takeover backups that earlier versions kept in the database
// (`ProviderHealthTable`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/record.h"
#include "model/app_type.h"

namespace vellmar::database {

class Database;

struct ProviderHealth {
  std::string provider_id_;
  std::string app_type_;
  bool is_healthy_ = true;
  std::uint32_t consecutive_failures_ = 0;
  std::optional<std::string> last_success_at_;  // RFC 3339, UTC
  std::optional<std::string> last_failure_at_;
  std::optional<std::string> last_error_;
  std::string updated_at_;

  bool operator==(const ProviderHealth&) const = default;
};
VELLMAR_RECORD(ProviderHealth);

// A tool's live configuration as it was before a takeover, left by an earlier version.
struct LiveConfigBackup {
  std::string app_type_;
  std::string original_config_;
  std::string backed_up_at_;

  bool operator==(const LiveConfigBackup&) const = default;
};

// The current UTC time as RFC 3339 text with microseconds ("2026-01-02T03:04:05.678901+00:00").
std::string now_rfc3339();

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class ProviderHealthTable {
 public:
  explicit ProviderHealthTable(const Database& db) : db_(db) {}

  ProviderHealth get_provider_health(std::string_view provider_id, model::AppType app) const;
  void update_provider_health(std::string_view provider_id, model::AppType app, bool success,
                              std::uint32_t failure_threshold, const std::optional<std::string>& error) const;
  void clear_all_provider_health() const;
  void clear_provider_health_for_app(model::AppType app) const;
  std::optional<LiveConfigBackup> get_live_backup(model::AppType app) const;
  void delete_live_backup(model::AppType app) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
