// The providers table family: `providers` and `provider_endpoints`, read and written by
// `ProviderTable` (reads, saves, current flags, official seeds, targeted updates).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "model/app_type.h"
#include "database/dao/rows.h"
#include "model/provider.h"

namespace vellmar::database {

class Database;

// One entry of a new sort order of an application's providers (argument of the provider commands).
struct ProviderSortUpdate {
  std::string id_;
  std::size_t sort_index_ = 0;
  bool operator==(const ProviderSortUpdate&) const = default;
};
VELLMAR_RECORD(ProviderSortUpdate);

// One of the built-in official providers.
struct OfficialSeed {
  std::string_view id;
  std::string_view name;
  std::string_view website_url;
  std::string_view icon;
  std::string_view icon_color;
  std::string_view settings_config;  // JSON text
  model::AppType app;
};
extern const std::array<OfficialSeed, 5> OFFICIAL_SEEDS;

// Whether `id` is the id of any official seed, whatever its application.
bool is_official_seed_id(std::string_view id);

// Settings key recording that the start-up seeding ran to completion.
inline constexpr std::string_view OFFICIAL_PROVIDERS_SEEDED_KEY = "official_providers_seeded";

// The context that names a provider in conversion messages: "供应商 {id}".
std::string provider_context(std::string_view id);

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class ProviderTable {
 public:
  explicit ProviderTable(const Database& db) : db_(db) {}

  // Reads.
  // The application's providers in list order (COALESCE(sort_index, 999999), created_at, id; queue
  // order when `failover_only`), with their extra endpoints merged into meta.custom_endpoints.
  LoadedRows<model::Provider> load_providers(model::AppType app, bool failover_only) const;
  // The same, read strictly: an unreadable row fails the call.
  OrderedMap<model::Provider> get_all_providers(model::AppType app) const;
  std::optional<model::Provider> load_provider_by_id(std::string_view id, model::AppType app) const;
  // Through the provider-by-id cache.
  std::optional<model::Provider> get_provider_by_id(std::string_view id, model::AppType app) const;
  std::variant<NotFound, model::Provider, UnreadableRow> get_provider_by_id_direct(model::AppType app,
                                                                                   std::string_view id) const;
  std::optional<UnreadableRow> get_unreadable_provider(model::AppType app, std::string_view id) const;
  std::unordered_set<std::string> list_provider_ids(model::AppType app) const;
  bool is_providers_table_empty() const;
  bool has_providers_for_app(model::AppType app) const;

  // Writes and current flags.
  void save_provider(model::AppType app, const model::Provider& provider) const;
  void delete_provider(model::AppType app, std::string_view id) const;
  void add_custom_endpoint(model::AppType app, std::string_view provider_id, std::string_view url) const;
  void remove_custom_endpoint(model::AppType app, std::string_view provider_id, std::string_view url) const;
  // Fails, changing nothing, when `id` is not a provider of `app`.
  void set_current_provider(model::AppType app, std::string_view id) const;
  void set_current_in_category(model::AppType app, std::string_view id, std::string_view category) const;
  void clear_current_in_category(model::AppType app, std::string_view category) const;
  bool is_current_in_category(model::AppType app, std::string_view id, std::string_view category) const;
  // The current provider of a category (not a list).
  std::optional<model::Provider> get_providers_by_category(model::AppType app, std::string_view category) const;
  std::int64_t max_sort_index(model::AppType app) const;

  // Official seeds (official_seeds.cpp) and targeted updates.
  bool ensure_official_provider(std::string_view id, model::AppType app) const;
  std::size_t seed_official_providers() const;
  // Releases the Codex providers bound to any of `account_ids`; `is_codex_official_auth` is the
  // provider service's test, evaluated with the binding still in place.
  std::vector<std::string> clear_codex_account_bindings(
      const std::vector<std::string>& account_ids,
      const std::function<bool(const model::Provider&)>& is_codex_official_auth) const;
  void update_sort_order(model::AppType app, const std::vector<ProviderSortUpdate>& updates) const;
  void update_provider_settings_config(model::AppType app, std::string_view id, const boost::json::value& value) const;
  void unset_current_in_category(model::AppType app, std::string_view id, std::string_view category) const;
  std::optional<std::string> get_current_id_in_category(model::AppType app, std::string_view category) const;
  bool has_user_providers(model::AppType app) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
