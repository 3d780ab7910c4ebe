#include "database/current_provider.h"

#include <spdlog/spdlog.h>

#include "database/database.h"
#include "database/read_cache.h"
#include "database/sqlite.h"

namespace vellmar::database {

std::optional<std::string> Database::load_current_provider_id(std::string_view app) const {
  auto conn = lock_conn();
  auto st = conn.prepare_cached("SELECT id FROM providers WHERE app_type = ?1 AND is_current = 1 LIMIT 1");
  st->bind(1, app);
  if (!st->step()) return std::nullopt;
  return st->get_text(0);
}

std::optional<std::string> Database::get_current_provider(std::string_view app) const {
  return cached_current_provider_id(*this, app);
}

bool Database::load_provider_exists(std::string_view id, std::string_view app) const {
  auto conn = lock_conn();
  Statement st(conn, "SELECT EXISTS(SELECT 1 FROM providers WHERE id = ?1 AND app_type = ?2)");
  st.bind(1, id).bind(2, app);
  if (!st.step()) throw AppError::database("Query returned no rows");
  return st.get_bool(0);
}

bool Database::provider_exists(std::string_view id, std::string_view app) const {
  return caches().provider_exists_by_key.get_or_load(provider_cache_key(app, id),
                                                     [&] { return load_provider_exists(id, app); });
}

std::optional<std::string> cached_current_provider_id(const Database& db, std::string_view app) {
  return db.caches().current_provider_by_app.get_or_load(std::string(app),
                                                         [&] { return db.load_current_provider_id(app); });
}

std::optional<std::string> get_effective_current_provider(const Database& db, std::string_view app,
                                                          const CurrentProviderSettings& settings) {
  std::optional<std::string> id = settings.read ? settings.read(app) : std::nullopt;
  if (id) {
    if (db.provider_exists(*id, app)) return id;
    spdlog::warn("本地 settings 中的供应商 {} ({}) 在数据库中不存在，将清理并 fallback 到数据库", *id, app);
    // Only the stale id is cleared: a switch that stored a new id since the read above keeps it.
    if (settings.clear_if_equals) {
      try {
        settings.clear_if_equals(app, *id);
      } catch (const std::exception& e) {
        spdlog::warn("清理本地 settings 中失效的供应商失败: {}", e.what());
      }
    }
  }
  return db.get_current_provider(app);
}

}  // namespace vellmar::database
