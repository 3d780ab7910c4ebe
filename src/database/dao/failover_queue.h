// Each application's failover queue: the providers flagged `in_failover_queue`, in sort-index order
// (operations declared on `Database` in database.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/app_type.h"
#include "database/database.h"
#include "model/provider.h"
#include "model/record.h"

namespace vellmar::database {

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
ProviderListPtr cached_failover_providers(const Database& db, app::AppType app);

}  // namespace vellmar::database
