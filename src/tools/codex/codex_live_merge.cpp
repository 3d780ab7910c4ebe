#include "tools/codex/codex_live_merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/error.h"
#include "core/text.h"
#include "formats/live_patch_error.h"

namespace vellmar::tools {

namespace {

using formats::LivePatchError;
using formats::TomlDocument;
using formats::TomlItem;
using formats::TomlTable;
using formats::TomlValue;

bool merge_key_in(std::string_view key, const auto& set) { return std::find(set.begin(), set.end(), key) != set.end(); }

// The route's entry under model_providers, when it writes one (under its provider id).
std::optional<TomlTable> codex_route_entry(const CodexLiveRoute& route) {
  switch (route.kind) {
    case CodexLiveRoute::Kind::BuiltIn: return route.table;
    case CodexLiveRoute::Kind::OfficialAsCustom: return codex_openai_provider_table(std::nullopt, true);
    case CodexLiveRoute::Kind::Custom: return route.table ? route.table : std::optional<TomlTable>(TomlTable::standard());
    case CodexLiveRoute::Kind::BaseUrl:
      if (route.as_custom) return codex_openai_provider_table(route.url, false);
      return std::nullopt;
    case CodexLiveRoute::Kind::Official:
    case CodexLiveRoute::Kind::Unset: return std::nullopt;
  }
  return std::nullopt;
}

// The URL an existing "custom" entry is pointed at through the proxy (Official, BaseUrl not as custom).
std::optional<std::string> codex_proxy_rewrite_url(const CodexLiveRoute& route) {
  if (route.kind == CodexLiveRoute::Kind::Official) return route.url;
  if (route.kind == CodexLiveRoute::Kind::BaseUrl && !route.as_custom) return route.url;
  return std::nullopt;
}

std::string codex_shape_path(const std::filesystem::path& config_path) { return path_display(config_path); }

// Removes `experimental_bearer_token` from the "custom" entry when it is a table.
void codex_drop_custom_token(TomlTable& providers) {
  TomlItem* custom = providers.get("custom");
  if (TomlTable* table = custom ? custom->as_table_like() : nullptr) table->remove("experimental_bearer_token");
}

void codex_merge_providers(const CodexLivePlan& plan, TomlTable& root, const std::set<std::string>& profile_providers,
                           const std::filesystem::path& config_path) {
  const CodexLiveRoute& route = plan.route;
  std::optional<std::string> route_id = codex_route_provider_id(route);
  std::optional<TomlTable> entry = codex_route_entry(route);

  TomlItem* item = root.get("model_providers");
  if (item && item->is_none()) item = nullptr;
  if (!item) {
    if (!entry || !route_id) return;
    TomlTable providers = TomlTable::standard();
    providers.set_implicit(true);
    providers.set(*route_id, TomlItem(std::move(*entry)));
    root.set("model_providers", TomlItem(std::move(providers)));
    return;
  }
  TomlTable* providers = item->as_table_like();
  if (!providers) throw LivePatchError::shape(codex_shape_path(config_path), {"model_providers"}, "表");
  bool providers_inline = item->is_value();

  // A user's entry under a reserved id is not the built-in provider: keep it under a name of ours.
  for (std::string_view id : CODEX_RESERVED_PROVIDER_IDS) {
    TomlItem* reserved = providers->get(id);
    if (!reserved || !reserved->as_table_like()) continue;
    TomlItem taken = *reserved;
    providers->remove(id);
    if (codex_is_stale_provider_entry(id, taken, plan.stale_entries) || codex_is_proxy_managed_entry(taken)) continue;
    std::string name(CODEX_MOVED_ENTRY_NAME);
    for (int n = 2; providers->contains(name); ++n) name = fmt::format("{}-{}", CODEX_MOVED_ENTRY_NAME, n);
    std::optional<TomlTable> header;
    if (const TomlTable* t = taken.as_table()) header = *t;
    TomlItem& stored = providers->set(name, std::move(taken));
    // A standard table keeps its comments and its place in the file; only its header's name changes.
    if (header && stored.as_table()) stored.as_table()->adopt_header_of(*header);
  }

  std::vector<std::string> doomed;
  for (const auto& e : providers->entries()) {
    const std::string& name = e.key.name;
    if (name == "custom" || profile_providers.contains(name)) continue;
    if (name == CODEX_LEGACY_OFFICIAL_ENTRY || codex_is_proxy_managed_entry(e.item) ||
        codex_is_stale_provider_entry(name, e.item, plan.stale_entries))
      doomed.push_back(name);
  }
  for (const auto& name : doomed) providers->remove(name);

  if (entry && route_id) {
    codex_put_provider_entry(*providers, *route_id, std::move(*entry), providers_inline);
  } else if (auto url = codex_proxy_rewrite_url(route)) {
    if (providers->contains("custom"))
      codex_put_provider_entry(*providers, "custom", codex_proxy_provider_table("custom", *url, false),
                               providers_inline);
  } else if (route.kind == CodexLiveRoute::Kind::BuiltIn || route.kind == CodexLiveRoute::Kind::Unset) {
    codex_drop_custom_token(*providers);
  }

  if (providers->empty()) root.remove("model_providers");
}

void codex_set_nested_entry(TomlTable& root, const formats::TomlKeyPath& path, const TomlValue& value,
                            const std::filesystem::path& config_path) {
  if (path.empty()) return;
  TomlTable* cur = &root;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    TomlItem* item = cur->get(path[k]);
    if (!item || item->is_none()) item = &cur->set(path[k], TomlItem(TomlTable::standard()));
    TomlTable* next = item->as_table_like();
    if (!next)
      throw LivePatchError::shape(codex_shape_path(config_path),
                                  formats::KeyPath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k + 1)),
                                  "表");
    cur = next;
  }
  formats::toml_set_value_keeping_decor(*cur, path.back(), TomlItem(value));
}

void codex_check_active_profile(const TomlTable& root, const std::optional<std::string>& route_id) {
  std::optional<std::string> profile = formats::toml_nonblank_string(root.get("profile"));
  if (!profile) return;
  const TomlItem* profiles_item = root.get("profiles");
  const TomlTable* profiles = profiles_item ? profiles_item->as_table_like() : nullptr;
  const TomlItem* active_item = profiles ? profiles->get(*profile) : nullptr;
  const TomlTable* active = active_item ? active_item->as_table_like() : nullptr;
  if (!active) return;
  std::string wanted = route_id.value_or("openai");
  for (std::string_view key : {"model_provider", "openai_base_url", "experimental_bearer_token"}) {
    auto value = formats::toml_nonblank_string(active->get(key));
    if (!value) continue;
    if (key == "model_provider" && *value == wanted) continue;
    throw LivePatchError::codex_profile_overrides_route(*profile, std::string(key));
  }
}

}  // namespace

std::optional<std::string> codex_route_provider_id(const CodexLiveRoute& route) {
  switch (route.kind) {
    case CodexLiveRoute::Kind::BuiltIn: return route.id;
    case CodexLiveRoute::Kind::OfficialAsCustom:
    case CodexLiveRoute::Kind::Custom: return std::string("custom");
    case CodexLiveRoute::Kind::BaseUrl:
      if (route.as_custom) return std::string("custom");
      return std::nullopt;
    case CodexLiveRoute::Kind::Official:
    case CodexLiveRoute::Kind::Unset: return std::nullopt;
  }
  return std::nullopt;
}

TomlTable codex_proxy_provider_table(std::string_view name, std::string_view base_url, bool requires_openai_auth) {
  TomlTable table = TomlTable::standard();
  table.set("name", TomlItem(TomlValue::string(std::string(name))));
  table.set("base_url", TomlItem(TomlValue::string(std::string(base_url))));
  table.set("wire_api", TomlItem(TomlValue::string("responses")));
  table.set("experimental_bearer_token", TomlItem(TomlValue::string(std::string(CODEX_PROXY_MANAGED_TOKEN))));
  if (requires_openai_auth) table.set("requires_openai_auth", TomlItem(TomlValue::boolean(true)));
  return table;
}

TomlTable codex_openai_provider_table(const std::optional<std::string>& base_url, bool supports_websockets) {
  TomlTable table = TomlTable::standard();
  table.set("name", TomlItem(TomlValue::string("OpenAI")));
  table.set("requires_openai_auth", TomlItem(TomlValue::boolean(true)));
  table.set("supports_websockets", TomlItem(TomlValue::boolean(supports_websockets)));
  table.set("wire_api", TomlItem(TomlValue::string("responses")));
  if (base_url) {
    std::string_view url = *base_url;
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    table.set("base_url", TomlItem(TomlValue::string(std::string(url))));
  }
  return table;
}

bool codex_is_proxy_managed_entry(const TomlItem& item) {
  const TomlTable* table = item.as_table_like();
  const TomlItem* token = table ? table->get("experimental_bearer_token") : nullptr;
  const TomlValue* value = token ? token->as_value() : nullptr;
  const std::string* text = value ? value->as_string() : nullptr;
  return text && *text == CODEX_PROXY_MANAGED_TOKEN;
}

bool codex_is_stale_provider_entry(std::string_view key, const TomlItem& item,
                                   const std::vector<std::pair<std::string, std::string>>& stale_entries) {
  const TomlTable* table = item.as_table_like();
  if (!table) return false;
  auto url = formats::toml_nonblank_string(table->get("base_url"));
  if (!url) return false;
  return std::any_of(stale_entries.begin(), stale_entries.end(),
                     [&](const auto& pair) { return pair.first == key && pair.second == *url; });
}

void codex_put_provider_entry(TomlTable& providers, std::string_view name, TomlTable table, bool providers_inline) {
  TomlItem* existing = providers.get(name);
  bool existing_inline = existing && existing->is_value() && existing->as_value()->is_inline_table();
  if (providers_inline || existing_inline) {
    table.make_inline();
    TomlItem fresh(TomlValue::inline_table(std::move(table)));
    if (existing && existing->is_value()) fresh.as_value()->decor() = existing->as_value()->decor();
    providers.set(name, std::move(fresh));
    return;
  }
  if (const TomlTable* old = existing ? existing->as_table() : nullptr) {
    TomlTable header = *old;
    TomlItem& stored = providers.set(name, TomlItem(std::move(table)));
    stored.as_table()->adopt_header_of(header);
    return;
  }
  providers.set(name, TomlItem(std::move(table)));
}

std::string codex_model_catalog_value(const std::optional<std::filesystem::path>& config_dir, const TomlDocument& doc) {
  std::string bare(CODEX_MANAGED_MODEL_CATALOG_FILE);
  if (!config_dir) return bare;
  const TomlItem* desktop_item = doc.root().get("desktop");
  const TomlTable* desktop = desktop_item ? desktop_item->as_table_like() : nullptr;
  const TomlItem* wsl_item = desktop ? desktop->get("runCodexInWindowsSubsystemForLinux") : nullptr;
  const TomlValue* wsl = wsl_item ? wsl_item->as_value() : nullptr;
  if (wsl && wsl->as_boolean() == std::optional<bool>(true)) return bare;
  std::filesystem::path joined = *config_dir / bare;
  std::string text = joined.string();
  if (text.starts_with("\\\\") || text.starts_with("//") || !joined.is_absolute()) return bare;
  return text;
}

void apply_codex_live_plan(const CodexLivePlan& plan, const std::filesystem::path& config_path, TomlDocument& doc) {
  TomlTable& root = doc.root();
  const CodexLiveRoute& route = plan.route;
  std::optional<std::string> route_id = codex_route_provider_id(route);
  bool sets_openai_base_url = route.kind == CodexLiveRoute::Kind::BaseUrl && !route.as_custom;

  std::set<std::string> written;
  for (const auto& [key, value] : plan.model_entries) written.insert(key);
  for (const auto& [key, value] : plan.optional_entries) written.insert(key);
  std::set<std::string> owned;
  if (route_id) owned.insert("model_provider");
  if (sets_openai_base_url) owned.insert("openai_base_url");

  std::vector<std::string> stale_top;
  for (const auto& e : root.entries()) {
    const std::string& key = e.key.name;
    if (!merge_key_in(key, CODEX_PROVIDER_KEYS) || written.contains(key) || owned.contains(key)) continue;
    if (key == "model_catalog_json" && plan.write_model_catalog) continue;
    stale_top.push_back(key);
  }
  for (const auto& key : stale_top) root.remove(key);

  for (const auto& [table_name, key] : CODEX_NESTED_PROVIDER_KEYS) {
    bool kept = std::any_of(plan.nested_entries.begin(), plan.nested_entries.end(), [&](const auto& entry) {
      return entry.first.size() == 2 && entry.first[0] == table_name && entry.first[1] == key;
    });
    if (kept) continue;
    TomlItem* item = root.get(table_name);
    if (TomlTable* table = item ? item->as_table_like() : nullptr) table->remove(key);
  }

  for (const auto& [key, value] : plan.previous_entries) {
    if (written.contains(key) || merge_key_in(key, CODEX_PROVIDER_KEYS)) continue;
    const TomlItem* item = root.get(key);
    const TomlValue* current = item ? item->as_value() : nullptr;
    if (current && formats::toml_values_equal(*current, value)) root.remove(key);
  }

  if (route_id) {
    formats::toml_set_value_keeping_decor(root, "model_provider", TomlItem(TomlValue::string(*route_id)));
  } else {
    root.remove("model_provider");
  }
  if (sets_openai_base_url)
    formats::toml_set_value_keeping_decor(root, "openai_base_url", TomlItem(TomlValue::string(route.url)));

  std::set<std::string> profile_providers;
  if (const TomlItem* profiles_item = root.get("profiles"))
    if (const TomlTable* profiles = profiles_item->as_table_like())
      for (const auto& e : profiles->entries())
        if (const TomlTable* profile = e.item.as_table_like())
          if (auto id = formats::toml_nonblank_string(profile->get("model_provider"))) profile_providers.insert(*id);

  codex_merge_providers(plan, root, profile_providers, config_path);

  for (const auto& [key, value] : plan.model_entries)
    formats::toml_set_value_keeping_decor(root, key, TomlItem(value));
  for (const auto& [key, value] : plan.optional_entries)
    formats::toml_set_value_keeping_decor(root, key, TomlItem(value));
  for (const auto& [path, value] : plan.nested_entries) codex_set_nested_entry(root, path, value, config_path);

  bool catalog_set = std::any_of(plan.model_entries.begin(), plan.model_entries.end(),
                                 [](const auto& entry) { return entry.first == "model_catalog_json"; });
  if (plan.write_model_catalog && !catalog_set) {
    std::optional<std::filesystem::path> dir;
    if (config_path.has_parent_path()) dir = config_path.parent_path();
    formats::toml_set_value_keeping_decor(root, "model_catalog_json",
                                          TomlItem(TomlValue::string(codex_model_catalog_value(dir, doc))));
  }

  codex_check_active_profile(root, route_id);
}

std::string render_codex_live_plan(const CodexLivePlan& plan, const std::filesystem::path& config_path,
                                   const std::optional<std::string>& text) {
  TomlDocument doc;
  if (text) {
    formats::check_live_text_utf8(path_display(config_path), *text);
    try {
      doc = TomlDocument::parse(*text);
    } catch (const formats::TomlParseFailure& f) {
      throw LivePatchError::parse(path_display(config_path), f.error().line, f.error().column, f.error().message);
    }
  }
  apply_codex_live_plan(plan, config_path, doc);
  return doc.render();
}

}  // namespace vellmar::tools
