#include "database/dao/universal_providers.h"

#include <fmt/format.h>

#include "database/dao/rows.h"
#include "database/database.h"

namespace vellmar::database {

namespace {

using Store = std::map<std::string, model::UniversalProvider>;

Store read_store(const Database::ConnGuard& conn) {
  auto st = conn.prepare_cached("SELECT value FROM settings WHERE key = ?");
  st->bind(1, UNIVERSAL_PROVIDERS_KEY);
  if (!st->step()) return {};
  std::optional<std::string> text = st->get_opt_text(0);
  if (!text) return {};
  try {
    return model::from_text<Store>(*text);
  } catch (const model::DecodeError& e) {
    throw AppError::database(fmt::format("解析统一供应商数据失败: {}", e.display()));
  }
}

void write_store(const Database::ConnGuard& conn, const Store& store) {
  std::string text;
  try {
    text = model::to_text(store);
  } catch (const std::exception& e) {
    throw AppError::config(fmt::format("JSON serialization failed: {}", e.what()));
  }
  Statement st(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
  st.bind(1, UNIVERSAL_PROVIDERS_KEY).bind(2, text).run();
}

}  // namespace

std::map<std::string, model::UniversalProvider> UniversalProviderTable::get_all_universal_providers() const {
  auto conn = db_.lock_conn();
  return read_store(conn);
}

std::optional<model::UniversalProvider> UniversalProviderTable::get_universal_provider(std::string_view id) const {
  Store store = get_all_universal_providers();
  auto it = store.find(std::string(id));
  if (it == store.end()) return std::nullopt;
  return std::move(it->second);
}

void UniversalProviderTable::save_all_universal_providers(
    const std::map<std::string, model::UniversalProvider>& providers) const {
  auto conn = db_.lock_conn();
  write_store(conn, providers);
}

void UniversalProviderTable::save_universal_provider(const model::UniversalProvider& provider) const {
  auto conn = db_.lock_conn();
  Store store = read_store(conn);
  store.insert_or_assign(provider.id_, provider);
  write_store(conn, store);
}

bool UniversalProviderTable::delete_universal_provider(std::string_view id) const {
  auto conn = db_.lock_conn();
  Store store = read_store(conn);
  if (store.erase(std::string(id)) == 0) return false;
  write_store(conn, store);
  return true;
}

}  // namespace vellmar::database
