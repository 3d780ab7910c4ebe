#include "database/dao/failover_queue.h"

#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "database/read_cache.h"

namespace vellmar::database {

using model::AppType;

VELLMAR_RECORD_DEF(FailoverQueueItem, "FailoverQueueItem",
                   field<&FailoverQueueItem::provider_id_>("providerId"),
                   field<&FailoverQueueItem::provider_name_>("providerName"),
                   field<&FailoverQueueItem::sort_index_>("sortIndex").usize().null_if_none(),
                   field<&FailoverQueueItem::provider_notes_>("providerNotes"))

std::vector<FailoverQueueItem> FailoverQueueTable::get_failover_queue(AppType app) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(
      "SELECT id, name, sort_index, notes FROM providers\n"
      "WHERE app_type = ?1 AND in_failover_queue = 1\n"
      "ORDER BY COALESCE(sort_index, 999999), id ASC");
  st->bind(1, model::as_str(app));
  std::vector<FailoverQueueItem> items;
  while (st->step()) {
    items.push_back(decode_strictly(*st, [](const Statement& row) {
      return FailoverQueueItem{read_text_column(row, 0), read_text_column(row, 1), read_opt_usize_column(row, 2),
                               read_opt_text_column(row, 3)};
    }));
  }
  return items;
}

std::vector<model::Provider> FailoverQueueTable::get_failover_providers(AppType app) const {
  return warn_skipped_rows(ProviderTable(db_).load_providers(app, true), FAILOVER_QUEUE_LABEL).take_values();
}

ProviderListPtr cached_failover_providers(const Database& db, AppType app) {
  return db.caches().failover_queue_by_app.get_or_load(std::string(model::as_str(app)), [&] {
    return std::make_shared<const std::vector<model::Provider>>(FailoverQueueTable(db).get_failover_providers(app));
  });
}

void FailoverQueueTable::add_to_failover_queue(AppType app, std::string_view id) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "UPDATE providers SET in_failover_queue = 1 WHERE id = ?1 AND app_type = ?2");
  st.bind(1, id).bind(2, model::as_str(app)).run();
}

void FailoverQueueTable::remove_from_failover_queue(AppType app, std::string_view id) const {
  const std::string_view app_id = model::as_str(app);
  {
    auto conn = db_.lock_conn();
    // One transaction: a provider is never left out of the queue with its old health still recorded.
    in_transaction(conn, [&] {
      Statement unflag(conn, "UPDATE providers SET in_failover_queue = 0 WHERE id = ?1 AND app_type = ?2");
      unflag.bind(1, id).bind(2, app_id).run();
      Statement forget(conn, "DELETE FROM provider_health WHERE provider_id = ?1 AND app_type = ?2");
      forget.bind(1, id).bind(2, app_id).run();
    });
  }
  spdlog::info("已从故障转移队列移除供应商 {} ({}), 并清除其健康状态", id, app_id);
}

}  // namespace vellmar::database
