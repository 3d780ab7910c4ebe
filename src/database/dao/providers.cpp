// Reads and writes of `providers` and `provider_endpoints`.
#include "database/dao/providers.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "core/json.h"
#include "core/text.h"
#include "database/database.h"
#include "database/read_cache.h"

namespace vellmar::database {

using model::AppType;
using model::Provider;

VELLMAR_RECORD_DEF(ProviderSortUpdate, "ProviderSortUpdate",
                   field<&ProviderSortUpdate::id_>("id"),
                   field<&ProviderSortUpdate::sort_index_>("sortIndex").usize())

std::string provider_context(std::string_view id) { return fmt::format("供应商 {}", id); }

namespace {

#define PROVIDER_BASE_SELECT                                                                         \
  "SELECT id, name, settings_config, website_url, category, created_at, sort_index, notes, icon, " \
  "icon_color, meta, in_failover_queue FROM providers"

constexpr const char* LIST_SQL = PROVIDER_BASE_SELECT
    " WHERE app_type = ?1\nORDER BY COALESCE(sort_index, 999999), created_at ASC, id ASC";
constexpr const char* FAILOVER_LIST_SQL = PROVIDER_BASE_SELECT
    " WHERE app_type = ?1 AND in_failover_queue = 1\nORDER BY COALESCE(sort_index, 999999), id ASC";
constexpr const char* BY_ID_SQL = PROVIDER_BASE_SELECT " WHERE id = ?1 AND app_type = ?2";

constexpr const char* ENDPOINTS_SQL =
    "SELECT e.provider_id, e.url, e.added_at\n"
    "FROM provider_endpoints e\n"
    "INNER JOIN providers p ON p.id = e.provider_id AND p.app_type = e.app_type\n"
    "WHERE e.app_type = ?1 AND (?2 = 0 OR p.in_failover_queue = 1)\n"
    "ORDER BY e.added_at ASC, e.url ASC";

constexpr const char* INSERT_SQL =
    "INSERT INTO providers (\n"
    "id, app_type, name, settings_config, website_url, category,\n"
    "created_at, sort_index, notes, icon, icon_color, meta, is_current, in_failover_queue\n"
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

constexpr const char* INSERT_ENDPOINT_SQL =
    "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at)\nVALUES (?1, ?2, ?3, ?4)";

// Changes the row only when one of the twelve columns differs (IS NOT treats NULL = NULL), so a save
// that changes nothing touches no row and leaves the read caches valid.
constexpr const char* GUARDED_UPDATE_SQL =
    "UPDATE providers SET\n"
    "name = ?1,\nsettings_config = ?2,\nwebsite_url = ?3,\ncategory = ?4,\ncreated_at = ?5,\n"
    "sort_index = ?6,\nnotes = ?7,\nicon = ?8,\nicon_color = ?9,\nmeta = ?10,\nis_current = ?11,\n"
    "in_failover_queue = ?12\n"
    "WHERE id = ?13 AND app_type = ?14\n"
    "AND (name IS NOT ?1 OR settings_config IS NOT ?2\n"
    "OR website_url IS NOT ?3 OR category IS NOT ?4\n"
    "OR created_at IS NOT ?5 OR sort_index IS NOT ?6\n"
    "OR notes IS NOT ?7 OR icon IS NOT ?8 OR icon_color IS NOT ?9\n"
    "OR meta IS NOT ?10 OR is_current IS NOT ?11\n"
    "OR in_failover_queue IS NOT ?12)";

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> as_int64(const std::optional<std::size_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Columns in the order of the base selection; the first failure ends decoding.
Provider provider_from_row(const Statement& st) {
  Provider p;
  p.id_ = read_text_column(st, 0);
  const std::string context = provider_context(p.id_);
  p.settings_config_ = read_json_column<json::value>(st, 2, context);
  p.meta_ = read_json_column<model::ProviderMeta>(st, 10, context);
  p.name_ = read_text_column(st, 1);
  p.website_url_ = read_opt_text_column(st, 3);
  p.category_ = read_opt_text_column(st, 4);
  p.created_at_ = st.get_opt_int64(5);
  p.sort_index_ = read_opt_usize_column(st, 6);
  p.notes_ = read_opt_text_column(st, 7);
  p.icon_ = read_opt_text_column(st, 8);
  p.icon_color_ = read_opt_text_column(st, 9);
  p.in_failover_queue_ = st.get_bool(11);
  return p;
}

std::string serialize_settings_config(const json::value& v) {
  try {
    return json::to_compact(v);
  } catch (const std::exception& e) {
    throw AppError::database(fmt::format("Failed to serialize settings_config: {}", e.what()));
  }
}

// Two JSON texts that parse to equal values.
bool same_json(std::string_view a, std::string_view b) {
  auto x = json::try_parse(a);
  auto y = json::try_parse(b);
  return x && y && *x == *y;
}

RowOutcome<Provider> read_provider_outcome(sqlite3* db, std::string_view id, AppType app) {
  Statement st(db, BY_ID_SQL);
  st.bind(1, id).bind(2, model::as_str(app));
  if (!st.step()) return NotFound{};
  auto outcome = row_or_unreadable<Provider>(st, provider_from_row);
  if (auto* p = std::get_if<Provider>(&outcome)) return std::move(*p);
  return std::move(std::get<UnreadableRow>(outcome));
}

}  // namespace

// ---- reads ----

LoadedRows<Provider> ProviderTable::load_providers(AppType app, bool failover_only) const {
  auto conn = db_.lock_conn();
  const std::string_view app_id = model::as_str(app);
  LoadedRows<Provider> loaded;
  {
    auto st = conn.prepare_cached(failover_only ? FAILOVER_LIST_SQL : LIST_SQL);
    st->bind(1, app_id);
    loaded = read_rows_leniently<Provider>(*st, provider_from_row, [](const Provider& p) { return p.id_; });
  }
  if (loaded.rows.empty()) return loaded;

  auto st = conn.prepare_cached(ENDPOINTS_SQL);
  st->bind(1, app_id).bind(2, failover_only);
  while (st->step()) {
    std::string provider_id;
    std::string url;
    std::optional<std::int64_t> added_at;
    decode_strictly(*st, [&](const Statement& row) {
      provider_id = read_text_column(row, 0);
      url = read_text_column(row, 1);
      added_at = row.get_opt_int64(2);
      return 0;
    });
    Provider* provider = loaded.rows.find(provider_id);
    if (!provider) continue;  // its row was unreadable
    if (!provider->meta_) provider->meta_.emplace();
    provider->meta_->custom_endpoints_.insert_or_assign(url, model::CustomEndpoint{url, added_at.value_or(0), {}});
  }
  return loaded;
}

OrderedMap<Provider> ProviderTable::get_all_providers(AppType app) const {
  return strict_rows(load_providers(app, false));
}

std::optional<Provider> ProviderTable::load_provider_by_id(std::string_view id, AppType app) const {
  auto conn = db_.lock_conn();
  Statement st(conn, BY_ID_SQL);
  st.bind(1, id).bind(2, model::as_str(app));
  if (!st.step()) return std::nullopt;
  return decode_strictly(st, provider_from_row);
}

std::optional<Provider> ProviderTable::get_provider_by_id(std::string_view id, AppType app) const {
  ProviderPtr cached = db_.caches().provider_by_key.get_or_load(provider_cache_key(model::as_str(app), id), [&] {
    auto loaded = load_provider_by_id(id, app);
    return loaded ? std::make_shared<const Provider>(std::move(*loaded)) : ProviderPtr{};
  });
  if (!cached) return std::nullopt;
  return *cached;
}

RowOutcome<Provider> ProviderTable::get_provider_by_id_direct(AppType app, std::string_view id) const {
  auto conn = db_.lock_conn();
  return read_provider_outcome(conn, id, app);
}

std::optional<UnreadableRow> ProviderTable::get_unreadable_provider(AppType app, std::string_view id) const {
  auto outcome = get_provider_by_id_direct(app, id);
  if (auto* row = std::get_if<UnreadableRow>(&outcome)) return std::move(*row);
  return std::nullopt;
}

std::unordered_set<std::string> ProviderTable::list_provider_ids(AppType app) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "SELECT id FROM providers WHERE app_type = ?1");
  st.bind(1, model::as_str(app));
  std::unordered_set<std::string> ids;
  while (st.step()) ids.insert(st.get_text(0));
  return ids;
}

bool ProviderTable::is_providers_table_empty() const {
  auto conn = db_.lock_conn();
  return query_int64(conn, "SELECT EXISTS(SELECT 1 FROM providers)") == 0;
}

bool ProviderTable::has_providers_for_app(AppType app) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "SELECT EXISTS(SELECT 1 FROM providers WHERE app_type = ?1)");
  st.bind(1, model::as_str(app));
  if (!st.step()) throw AppError::database("Query returned no rows");
  return st.get_bool(0);
}

// ---- writes ----

void ProviderTable::save_provider(AppType app, const Provider& provider) const {
  auto conn = db_.lock_conn();
  Transaction tx(conn);
  const std::string_view app_id = model::as_str(app);

  model::ProviderMeta meta = provider.meta_.value_or(model::ProviderMeta{});
  std::map<std::string, model::CustomEndpoint> endpoints = std::move(meta.custom_endpoints_);
  meta.custom_endpoints_.clear();
  std::string meta_text;
  try {
    meta_text = model::to_text(meta);
  } catch (const std::exception& e) {
    throw AppError::database(fmt::format("Failed to serialize meta: {}", e.what()));
  }

  struct Stored {
    bool is_current;
    bool in_failover_queue;
    std::string meta;
  };
  std::optional<Stored> stored;
  try {
    Statement st(conn, "SELECT is_current, in_failover_queue, meta FROM providers WHERE id = ?1 AND app_type = ?2");
    st.bind(1, provider.id_).bind(2, app_id);
    if (st.step()) stored = Stored{st.get_bool(0), st.get_bool(1), st.get_text(2)};
  } catch (const AppError&) {
    // An unreadable stored row counts as new: the insert below then fails on the primary key.
  }

  if (stored) {
    if (stored->meta != meta_text && same_json(stored->meta, meta_text)) meta_text = stored->meta;
    const std::string settings_text = serialize_settings_config(provider.settings_config_);
    Statement st(conn, GUARDED_UPDATE_SQL);
    st.bind(1, provider.name_)
        .bind(2, settings_text)
        .bind(3, provider.website_url_)
        .bind(4, provider.category_)
        .bind(5, provider.created_at_)
        .bind(6, as_int64(provider.sort_index_))
        .bind(7, provider.notes_)
        .bind(8, provider.icon_)
        .bind(9, provider.icon_color_)
        .bind(10, meta_text)
        .bind(11, stored->is_current)
        .bind(12, stored->in_failover_queue)
        .bind(13, provider.id_)
        .bind(14, app_id);
    st.run();
    // A later save never touches provider_endpoints: the endpoints have their own operations.
  } else {
    const std::string settings_text = serialize_settings_config(provider.settings_config_);
    Statement st(conn, INSERT_SQL);
    st.bind(1, provider.id_)
        .bind(2, app_id)
        .bind(3, provider.name_)
        .bind(4, settings_text)
        .bind(5, provider.website_url_)
        .bind(6, provider.category_)
        .bind(7, provider.created_at_)
        .bind(8, as_int64(provider.sort_index_))
        .bind(9, provider.notes_)
        .bind(10, provider.icon_)
        .bind(11, provider.icon_color_)
        .bind(12, meta_text)
        .bind(13, false)
        .bind(14, provider.in_failover_queue_);
    st.run();
    for (const auto& [url, endpoint] : endpoints) {
      Statement ins(conn, INSERT_ENDPOINT_SQL);
      ins.bind(1, provider.id_).bind(2, app_id).bind(3, url).bind(4, endpoint.added_at_);
      ins.run();
    }
  }
  tx.commit();
}

void ProviderTable::delete_provider(AppType app, std::string_view id) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM providers WHERE id = ?1 AND app_type = ?2");
  st.bind(1, id).bind(2, model::as_str(app));
  st.run();
}

void ProviderTable::add_custom_endpoint(AppType app, std::string_view provider_id, std::string_view url) const {
  const std::int64_t now = now_millis();
  auto conn = db_.lock_conn();
  Statement st(conn, "INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind(1, provider_id).bind(2, model::as_str(app)).bind(3, url).bind(4, now);
  st.run();
}

void ProviderTable::remove_custom_endpoint(AppType app, std::string_view provider_id, std::string_view url) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM provider_endpoints WHERE provider_id = ?1 AND app_type = ?2 AND url = ?3");
  st.bind(1, provider_id).bind(2, model::as_str(app)).bind(3, url);
  st.run();
}

void ProviderTable::set_current_provider(AppType app, std::string_view id) const {
  const std::string_view app_id = model::as_str(app);
  auto conn = db_.lock_conn();
  in_transaction(conn, [&] {
    Statement clear(conn, "UPDATE providers SET is_current = 0 WHERE app_type = ?1");
    clear.bind(1, app_id).run();
    Statement set(conn, "UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2");
    set.bind(1, id).bind(2, app_id);
    // An absent id would leave the application with no current provider: refuse and roll back.
    if (set.run() != 1)
      throw AppError::database(
          fmt::format("Failed to set current provider: provider '{}' not found in app '{}'", id, app_id));
  });
}

void ProviderTable::set_current_in_category(AppType app, std::string_view id, std::string_view category) const {
  const std::string_view app_id = model::as_str(app);
  auto conn = db_.lock_conn();
  in_transaction(conn, [&] {
    auto clear = [&](std::string_view cat) {
      Statement st(conn, "UPDATE providers SET is_current = 0 WHERE app_type = ?1 AND category = ?2");
      st.bind(1, app_id).bind(2, cat).run();
    };
    clear(category);
    // "omo" and "omo-slim" exclude each other: one current provider across both.
    if (category == "omo-slim") clear("omo");
    else if (category == "omo") clear("omo-slim");
    Statement set(conn, "UPDATE providers SET is_current = 1 WHERE id = ?1 AND app_type = ?2 AND category = ?3");
    set.bind(1, id).bind(2, app_id).bind(3, category);
    if (set.run() != 1)
      throw AppError::database(fmt::format("Failed to set {} provider current: provider '{}' not found in app '{}'",
                                           category, id, app_id));
  });
}

void ProviderTable::clear_current_in_category(AppType app, std::string_view category) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "UPDATE providers SET is_current = 0 WHERE app_type = ?1 AND category = ?2");
  st.bind(1, model::as_str(app)).bind(2, category).run();
}

bool ProviderTable::is_current_in_category(AppType app, std::string_view id, std::string_view category) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "SELECT is_current FROM providers\nWHERE id = ?1 AND app_type = ?2 AND category = ?3");
  st.bind(1, id).bind(2, model::as_str(app)).bind(3, category);
  if (!st.step()) return false;
  return st.get_bool(0);
}

std::optional<Provider> ProviderTable::get_providers_by_category(AppType app, std::string_view category) const {
  auto conn = db_.lock_conn();
  Statement st(conn,
               "SELECT id, name, settings_config, category, created_at, sort_index, notes, meta\n"
               "FROM providers\n"
               "WHERE app_type = ?1 AND category = ?2 AND is_current = 1\n"
               "LIMIT 1");
  st.bind(1, model::as_str(app)).bind(2, category);
  if (!st.step()) return std::nullopt;
  Provider p;
  p.id_ = st.get_text(0);
  p.name_ = st.get_text(1);
  const std::string settings_text = st.get_text(2);
  st.get_opt_text(3);  // read for its type only: the category is the argument
  p.created_at_ = st.get_opt_int64(4);
  p.sort_index_ = read_opt_usize_column(st, 5);
  p.notes_ = st.get_opt_text(6);
  const std::string meta_text = st.get_text(7);

  try {
    p.settings_config_ = json::parse(settings_text);
  } catch (const json::ParseFailure& e) {
    throw AppError::database(fmt::format("Failed to parse {} provider settings_config (provider_id={}): {}", category,
                                         p.id_, e.what()));
  }
  if (text::trim(meta_text).empty()) {
    p.meta_ = model::ProviderMeta{};
  } else {
    try {
      p.meta_ = model::from_text<model::ProviderMeta>(meta_text);
    } catch (const model::DecodeError& e) {
      throw AppError::database(
          fmt::format("Failed to parse {} provider meta (provider_id={}): {}", category, p.id_, e.display()));
    }
  }
  p.category_ = std::string(category);
  return p;
}

std::int64_t ProviderTable::max_sort_index(AppType app) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "SELECT MAX(sort_index) FROM providers WHERE app_type = ?1");
  st.bind(1, model::as_str(app));
  if (!st.step()) return 0;
  std::optional<std::int64_t> max = st.get_opt_int64(0);
  return max ? *max + 1 : 0;
}

// ---- targeted updates ----

void ProviderTable::update_sort_order(AppType app, const std::vector<ProviderSortUpdate>& updates) const {
  const std::string_view app_id = model::as_str(app);
  auto conn = db_.lock_conn();
  in_transaction(conn, [&] {
    Statement st(conn, "UPDATE providers SET sort_index = ?1 WHERE id = ?2 AND app_type = ?3");
    for (const auto& u : updates) {
      st.reset();
      st.bind(1, static_cast<std::int64_t>(u.sort_index_)).bind(2, u.id_).bind(3, app_id);
      st.run();
    }
  });
}

void ProviderTable::update_provider_settings_config(AppType app, std::string_view id, const json::value& value) const {
  auto conn = db_.lock_conn();
  const std::string text = serialize_settings_config(value);
  Statement st(conn, "UPDATE providers SET settings_config = ?1 WHERE id = ?2 AND app_type = ?3");
  st.bind(1, text).bind(2, id).bind(3, model::as_str(app)).run();
}

void ProviderTable::unset_current_in_category(AppType app, std::string_view id, std::string_view category) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "UPDATE providers SET is_current = 0 WHERE id = ?1 AND app_type = ?2 AND category = ?3");
  st.bind(1, id).bind(2, model::as_str(app)).bind(3, category).run();
}

std::optional<std::string> ProviderTable::get_current_id_in_category(AppType app, std::string_view category) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(
      "SELECT id FROM providers WHERE app_type = ?1 AND category = ?2 AND is_current = 1 LIMIT 1");
  st->bind(1, model::as_str(app)).bind(2, category);
  if (!st->step()) return std::nullopt;
  return st->get_text(0);
}

bool ProviderTable::has_user_providers(AppType app) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached("SELECT id FROM providers WHERE app_type = ?1");
  st->bind(1, model::as_str(app));
  while (st->step())
    if (!is_official_seed_id(st->get_text(0))) return true;
  return false;
}

// ---- Codex account bindings ----

namespace {

struct CodexBindingRow {
  std::string id;
  std::string meta;
  std::string settings_config;
  std::optional<std::string> category;
  std::optional<std::string> account_id;
};

CodexBindingRow codex_binding_from_row(const Statement& st) {
  return CodexBindingRow{st.get_text(0), st.get_text(1), st.get_text(2), st.get_opt_text(3), st.get_opt_text(4)};
}

}  // namespace

std::vector<std::string> ProviderTable::clear_codex_account_bindings(
    const std::vector<std::string>& account_ids,
    const std::function<bool(const Provider&)>& is_codex_official_auth) const {
  if (account_ids.empty()) return {};
  std::vector<std::string> wanted;
  wanted.reserve(account_ids.size());
  for (const auto& a : account_ids) wanted.emplace_back(text::trim(a));

  auto conn = db_.lock_conn();
  return in_transaction(conn, [&] {
    std::vector<CodexBindingRow> rows;
    {
      auto st = conn.prepare_cached(
          "SELECT id, meta, settings_config, category, trim(json_extract(meta, '$.authBinding.accountId'))\n"
          "FROM providers\n"
          "WHERE app_type = 'codex'\n"
          "AND json_extract(meta, '$.authBinding.source') = 'managed_account'\n"
          "AND json_extract(meta, '$.authBinding.authProvider') = 'codex_oauth'\n"
          "ORDER BY id");
      while (st->step()) rows.push_back(codex_binding_from_row(*st));
    }

    std::vector<std::string> released;
    for (auto& row : rows) {
      if (!row.account_id) continue;
      if (std::find(wanted.begin(), wanted.end(), *row.account_id) == wanted.end()) continue;

      json::value meta_json;
      json::value settings_json;
      Provider provider;
      try {
        meta_json = json::value(json::parse(row.meta), {});
        settings_json = json::value(json::parse(row.settings_config), {});
        provider.id_ = row.id;
        provider.settings_config_ = settings_json;
        provider.category_ = row.category;
        provider.meta_ = model::from_value<model::ProviderMeta>(meta_json);
      } catch (const json::ParseFailure& e) {
        throw AppError::database(fmt::format("供应商 {} 配置无效: {}", row.id, e.what()));
      } catch (const model::DecodeError& e) {
        throw AppError::database(fmt::format("供应商 {} 配置无效: {}", row.id, e.display()));
      }

      std::optional<std::string> category = row.category;
      if (!category && is_codex_official_auth && is_codex_official_auth(provider)) category = "official";

      json::object* meta_obj = meta_json.if_object();
      if (!meta_obj) throw AppError::config(fmt::format("供应商 {} 的 meta 必须是对象", row.id));
      meta_obj->erase("authBinding");
      json::object* settings_obj = settings_json.if_object();
      if (!settings_obj) throw AppError::config(fmt::format("供应商 {} 的 settings_config 必须是对象", row.id));
      (*settings_obj)["auth"] = json::object();

      Statement up(conn, "UPDATE providers SET meta = ?1, settings_config = ?2, category = ?3 "
                         "WHERE app_type = 'codex' AND id = ?4");
      up.bind(1, json::to_compact(meta_json))
          .bind(2, json::to_compact(settings_json))
          .bind(3, category)
          .bind(4, row.id)
          .run();
      released.push_back(row.id);
    }
    return released;
  });
}

}  // namespace vellmar::database
