// Each application's failover queue: the providers flagged `in_failover_queue`, in sort-index order
// (`FailoverQueueTable`).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/read_cache.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "model/record.h"

namespace vellmar::database {

class Database;

// One queue entry as the web UI lists it.
struct FailoverQueueItem {
  std::string provider_id_;
  std::string provider_name_;
  std::optional<std::size_t> sort_index_;  // written as null when absent
  std::optional<std::string> provider_notes_;

  bool operator==(const FailoverQueueItem&) const = default;
};
VELLMAR_RECORD(FailoverQueueItem);

// Label of the warning for queued providers that cannot be read.
inline constexpr std::string_view FAILOVER_QUEUE_LABEL = "故障转移队列";

// The queued providers through the `failover_queue_by_app` cache, loaded with get_failover_providers.
ProviderListPtr cached_failover_providers(const Database& db, model::AppType app);

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class FailoverQueueTable {
 public:
  explicit FailoverQueueTable(const Database& db) : db_(db) {}

  std::vector<FailoverQueueItem> get_failover_queue(model::AppType app) const;
  std::vector<model::Provider> get_failover_providers(model::AppType app) const;
  void add_to_failover_queue(model::AppType app, std::string_view id) const;
  // Takes the provider out of the queue and forgets its health, in one transaction.
  void remove_from_failover_queue(model::AppType app, std::string_view id) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
