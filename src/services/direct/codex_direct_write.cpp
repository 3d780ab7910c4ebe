#include "services/direct/codex_direct_write.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "core/error.h"
#include "core/hashing.h"
#include "core/text.h"
#include "database/dao/providers.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "model/app_type.h"
#include "mode/stack.h"
#include "services/direct/codex_official_models.h"
#include "settings/settings_store.h"
#include "tools/codex/codex_live_projection.h"
#include "tools/codex/codex_login_files.h"
#include "tools/codex/codex_model_catalog.h"
#include "tools/codex/codex_provider.h"
#include "tools/codex/codex_wire_api.h"

namespace vellmar::services::direct {

namespace {

using formats::TomlItem;
using formats::TomlTable;
using formats::TomlValue;
using tools::CodexLiveRoute;

constexpr std::array<std::string_view, 3> kRetryKeys = {"request_max_retries", "stream_max_retries",
                                                        "stream_idle_timeout_ms"};

bool runs_on_official_login(const model::Provider& p) { return p.is_official() || tools::is_codex_official_auth(p); }

// The stored `auth` object of a provider, or an empty object.
json::value stored_auth(const model::Provider& p) {
  const json::object* s = p.settings_config_.if_object();
  const json::value* auth = s ? s->if_contains("auth") : nullptr;
  if (auth && auth->is_object()) return json::value(*auth, {});
  return json::object();
}

std::optional<std::string> config_openai_base_url(const model::Provider& p) {
  const json::object* s = p.settings_config_.if_object();
  const json::value* config = s ? s->if_contains("config") : nullptr;
  if (!config || !config->is_string()) return std::nullopt;
  try {
    formats::TomlDocument doc = formats::TomlDocument::parse(std::string_view(config->get_string()));
    return formats::toml_nonblank_string(doc.root().get("openai_base_url"));
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
}

// The stored API key reaches Codex through this program: written as the custom table's bearer token.
bool writes_key_itself(const model::Provider& p) {
  try {
    tools::CodexLiveProjection projection = tools::build_codex_live_config(p.settings_config_, false, false);
    return projection.selection.kind == tools::CodexProviderSelection::Kind::Custom &&
           projection.selection.auth == tools::CodexCustomAuth::BearerToken;
  } catch (const AppError&) {
    return false;
  }
}

// The provider's own `remote_compaction` in its `capabilities` table, when it has one.
const TomlItem* remote_compaction_of(const TomlTable& table) {
  const TomlItem* caps = table.get("capabilities");
  const TomlTable* caps_table = caps ? caps->as_table_like() : nullptr;
  return caps_table ? caps_table->get("remote_compaction") : nullptr;
}

// The proxy table, with the retry keys, `remote_compaction` and an "OpenAI" name of the provider's table.
TomlTable proxy_table_for(const std::string& url, const std::optional<TomlTable>& own) {
  std::string name = "custom";
  if (own) {
    if (auto n = formats::toml_nonblank_string(own->get("name")); n && *n == "OpenAI") name = *n;
  }
  TomlTable table = tools::codex_proxy_provider_table(name, url, false);
  if (own) {
    for (std::string_view key : kRetryKeys) {
      if (const TomlItem* item = own->get(key)) table.set(key, *item);
    }
    if (const TomlItem* compaction = remote_compaction_of(*own)) {
      TomlTable caps = TomlTable::standard();
      caps.set("remote_compaction", *compaction);
      table.set("capabilities", TomlItem(std::move(caps)));
    }
  }
  return table;
}

std::string table_text_without_auth_flag(const std::optional<TomlTable>& table) {
  if (!table) return "";
  TomlTable copy = *table;
  copy.remove("requires_openai_auth");
  copy.clear_positions();
  return formats::toml_value_to_string(TomlItem(std::move(copy)));
}

// The setting text trimmed; none when unset or blank.
std::optional<std::string> trimmed_setting(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The catalogue entry of `model` in `catalog`, matched on "slug".
const json::object* catalog_entry(const json::object& catalog, std::string_view model) {
  const json::value* models = catalog.if_contains("models");
  if (!models || !models->is_array()) return nullptr;
  for (const json::value& e : models->get_array()) {
    const json::object* o = e.if_object();
    const json::value* slug = o ? o->if_contains("slug") : nullptr;
    if (slug && slug->is_string() && slug->get_string() == model) return o;
  }
  return nullptr;
}

bool has_reasoning_effort(const json::value& level, std::string_view effort) {
  const json::object* o = level.if_object();
  const json::value* e = o ? o->if_contains("effort") : nullptr;
  return e && e->is_string() && e->get_string() == effort;
}

// The stack catalogue: the route provider's models (the official list for an official provider) and the
// members' models, with the subagent and auto-review settings applied to it and to the projection.
std::optional<json::object> stack_catalog(const model::Provider& provider, const std::string& config_text, bool official,
                                          const std::vector<const CodexStackMember*>& members, const CodexDirectPlan& plan,
                                          const CodexWriteSettings& settings, tools::CodexLivePlan& proj) {
  std::erase_if(proj.nested_entries, [](const auto& e) { return !e.first.empty() && e.first.front() == "agents"; });
  if (std::any_of(proj.model_entries.begin(), proj.model_entries.end(),
                  [](const auto& e) { return e.first == "model_catalog_json"; })) {
    spdlog::info("Codex 路由供应商 {} 使用自己的模型目录文件，Stack 模型不发布", provider.name_);
    return std::nullopt;
  }
  std::variant<tools::ExplicitCatalogModels, tools::CatalogModelSource> own;
  if (official) {
    switch (plan.official_models_.kind_) {
      case CodexOfficialModels::Kind::NotRequested:
        return std::nullopt;
      case CodexOfficialModels::Kind::Unavailable:
        spdlog::warn("读取不到 Codex 模型列表，Stack 模型暂不发布");
        return std::nullopt;
      default:
        own = tools::ExplicitCatalogModels{
            json::array(plan.official_models_.models_.begin(), plan.official_models_.models_.end()), config_text};
    }
  } else {
    own = tools::CatalogModelSource{provider.settings_config_, config_text, tools::provider_codex_wire_api(provider)};
  }
  std::vector<tools::StackCatalogMember> sources;
  for (const CodexStackMember* member : members) {
    try {
      tools::CodexLiveProjection rendered = tools::build_codex_live_config(member->provider_.settings_config_, false, false);
      sources.push_back({member->key_, member->provider_.name_,
                         tools::CatalogModelSource{member->provider_.settings_config_,
                                                   tools::render_codex_projection_text(rendered),
                                                   tools::provider_codex_wire_api(member->provider_)}});
    } catch (const AppError& e) {
      spdlog::warn("Stack 模型「{}」的配置有问题，这次不发布它: {}", member->provider_.name_, e.what());
    }
  }
  const tools::StackRoutedId routed = [](std::string_view key, std::string_view model) {
    return mode::codex_model_routing_prefix(model::AppType::Codex, key, model, false);
  };
  json::object catalog =
      tools::codex_build_stack_model_catalog(own, sources, settings.stack_classic_tools_, routed, codex_builtin_models);
  if (settings.stack_auto_review_model_) tools::apply_auto_review_override(catalog, *settings.stack_auto_review_model_);
  if (settings.stack_subagent_model_) {
    const json::object* entry = catalog_entry(catalog, *settings.stack_subagent_model_);
    const json::value* multi_agent = entry ? entry->if_contains("multi_agent_version") : nullptr;
    if (entry && !(multi_agent && multi_agent->is_string() && multi_agent->get_string() == "disabled")) {
      proj.nested_entries.emplace_back(formats::TomlKeyPath{"agents", "default_subagent_model"},
                                       TomlValue::string(*settings.stack_subagent_model_));
      const json::value* levels = entry->if_contains("supported_reasoning_levels");
      const std::optional<std::string>& effort = settings.stack_subagent_reasoning_effort_;
      if (effort && levels && levels->is_array() &&
          std::any_of(levels->get_array().begin(), levels->get_array().end(),
                      [&](const json::value& l) { return has_reasoning_effort(l, *effort); })) {
        proj.nested_entries.emplace_back(formats::TomlKeyPath{"agents", "default_subagent_reasoning_effort"},
                                         TomlValue::string(*effort));
      }
    }
  }
  std::erase_if(proj.optional_entries, [](const auto& e) {
    return e.first == "model_context_window" || e.first == "model_auto_compact_token_limit";
  });
  return catalog;
}

// The catalogue of a write: the stack's for a routed target with members, else the provider's own.
std::optional<json::object> codex_write_catalog(const model::Provider& provider, const tools::CodexLiveProjection& rendered,
                                                bool official, const CodexWriteTarget& target, const CodexDirectPlan& plan,
                                                const CodexWriteSettings& settings, tools::CodexLivePlan& proj) {
  const std::string config_text = tools::render_codex_projection_text(rendered);
  std::vector<const CodexStackMember*> members;
  if (target.routed()) {
    for (const CodexStackMember& m : target.stack_members_)
      if (m.provider_.id_ != provider.id_) members.push_back(&m);  // the route provider's models come first anyway
  }
  if (!members.empty()) return stack_catalog(provider, config_text, official, members, plan, settings, proj);
  return tools::codex_build_model_catalog(provider.settings_config_, config_text, tools::provider_codex_wire_api(provider),
                                          codex_builtin_models);
}

}  // namespace

CodexWriteSettings codex_write_settings() {
  const settings::AppSettings s = settings::current_settings();
  CodexWriteSettings out;
  out.unify_session_history_ = s.unify_codex_session_history_;
  out.proxy_without_official_login_ = s.codex_proxy_without_official_login_;
  out.preserve_official_auth_on_switch_ = s.preserve_codex_official_auth_on_switch_;
  out.stack_classic_tools_ = s.codex_stack_classic_tools_;
  out.stack_subagent_model_ = trimmed_setting(s.codex_stack_subagent_model_);
  out.stack_subagent_reasoning_effort_ = trimmed_setting(s.codex_stack_subagent_reasoning_effort_);
  out.stack_auto_review_model_ = trimmed_setting(s.codex_stack_auto_review_model_);
  return out;
}

CodexDirectWrite write_codex_direct(const database::Database& db, const model::Provider* outgoing,
                                    const CodexWriteTarget& target, const CodexDirectPlan& plan,
                                    const CodexWriteSettings& settings) {
  CodexDirectWrite write;

  // 1. The credentials this program knows.
  database::OrderedMap<model::Provider> providers = database::warn_skipped_rows(
      database::ProviderTable(db).load_providers(model::AppType::Codex, false), "Codex 写入前收集各行的凭据");
  for (const auto& [id, p] : providers) {
    const json::value auth = stored_auth(p);
    if (runs_on_official_login(p) && !bound_codex_account_id(p)) {
      if (tools::codex_auth_has_login(auth)) write.seed_logins_.push_back(auth);
      continue;
    }
    if (runs_on_official_login(p)) continue;
    std::optional<std::string> key = tools::codex_auth_openai_api_key(auth);
    if (key && !writes_key_itself(p) && !config_openai_base_url(p)) continue;
    if (key && std::find(write.api_keys_.begin(), write.api_keys_.end(), *key) == write.api_keys_.end()) {
      write.api_keys_.push_back(*key);
    }
  }

  // 2. Render the provider.
  const std::optional<model::Provider>& provider = target.provider_;
  std::optional<tools::CodexLiveProjection> rendered;
  bool official = false;
  if (provider) {
    official = runs_on_official_login(*provider);
    rendered = tools::build_codex_live_config(provider->settings_config_, official,
                                              target.routed() && bound_codex_account_id(*provider).has_value());
  }

  // 3. The key lists.
  tools::CodexLivePlan& proj = write.projection_;
  if (rendered) {
    proj.model_entries = rendered->model_entries;
    proj.nested_entries = rendered->nested_entries;
    proj.optional_entries = rendered->optional_entries;
    if (tools::codex_web_search_unsupported(*provider, tools::provider_codex_wire_api(*provider))) {
      std::erase_if(proj.optional_entries, [](const auto& e) { return e.first == "web_search"; });
      proj.optional_entries.insert(proj.optional_entries.begin(), {"web_search", TomlValue::string("disabled")});
    }
  }

  // 4. The login and the projection.
  auto official_login = [&] {
    if (plan.managed_) {
      write.login_kind_ = CodexLoginKind::Managed;
      write.login_ = plan.managed_->login_;
    } else {
      write.login_kind_ = CodexLoginKind::OwnLogin;
      write.login_ = stored_auth(*provider);
    }
  };
  CodexLiveRoute& route = proj.route;
  std::string selector;
  std::optional<TomlTable> contract_table;
  if (!rendered) {
    write.login_kind_ = CodexLoginKind::NoProvider;
    route.kind = CodexLiveRoute::Kind::Unset;
  } else if (!target.routed()) {
    const tools::CodexProviderSelection& sel = rendered->selection;
    switch (sel.kind) {
      case tools::CodexProviderSelection::Kind::Official:
        official_login();
        if (settings.unify_session_history_) {
          route.kind = CodexLiveRoute::Kind::OfficialAsCustom;
          contract_table = tools::codex_openai_provider_table(std::nullopt, true);
          selector = "custom";
        } else {
          route.kind = CodexLiveRoute::Kind::Official;
          route.url = settings.local_proxy_v1_url_;
        }
        break;
      case tools::CodexProviderSelection::Kind::Custom:
        write.login_kind_ = CodexLoginKind::NonOfficial;
        route.kind = CodexLiveRoute::Kind::Custom;
        route.table = sel.table;
        contract_table = sel.table;
        selector = "custom";
        write.requires_openai_auth_mode_ = static_cast<std::uint8_t>(sel.auth);
        break;
      case tools::CodexProviderSelection::Kind::BuiltIn:
        write.login_kind_ = CodexLoginKind::NonOfficial;
        route.kind = CodexLiveRoute::Kind::BuiltIn;
        route.id = sel.id;
        route.table = sel.table;
        break;
      case tools::CodexProviderSelection::Kind::NoProvider:
        write.login_kind_ = CodexLoginKind::NonOfficial;
        route.kind = CodexLiveRoute::Kind::Unset;
        break;
    }
  } else {
    const std::string& url = *target.proxy_url_;
    const bool own_table = rendered->selection.kind == tools::CodexProviderSelection::Kind::Custom;
    if (official) {
      official_login();
      if (settings.proxy_without_official_login_) {
        write.without_login_ = true;
        route.kind = CodexLiveRoute::Kind::Custom;
        route.table = proxy_table_for(url, std::nullopt);
        contract_table = route.table;
        selector = "custom";
      } else {
        route.kind = CodexLiveRoute::Kind::BaseUrl;
        route.url = url;
        route.as_custom = settings.unify_session_history_;
        if (route.as_custom) {
          contract_table = tools::codex_openai_provider_table(url, false);
          selector = "custom";
        } else {
          selector = "openai_base_url";
        }
      }
    } else {
      write.login_kind_ = CodexLoginKind::NonOfficial;
      const std::optional<TomlTable> own = own_table ? rendered->selection.table : std::nullopt;
      route.kind = CodexLiveRoute::Kind::Custom;
      route.table = proxy_table_for(url, own);
      contract_table = route.table;
      selector = "custom";
      write.without_login_ = settings.proxy_without_official_login_;
      write.requires_openai_auth_mode_ = settings.proxy_without_official_login_ ? 4 : 1;
      const bool tuned = own && (std::any_of(kRetryKeys.begin(), kRetryKeys.end(),
                                             [&](std::string_view k) { return own->contains(k); }) ||
                                 remote_compaction_of(*own));
      if (!settings.unify_session_history_ && !settings.proxy_without_official_login_ && !tuned) {
        write.openai_route_ = url;
      }
    }
  }

  // 5. The model catalogue.
  if (rendered) {
    std::optional<json::object> catalog = codex_write_catalog(*provider, *rendered, official, target, plan, settings, proj);
    if (catalog) write.catalog_text_ = tools::canonical_json_text(json::value(std::move(*catalog)));
  }

  // 7. The exclusive items of the outgoing provider, so that the merge removes what it wrote.
  if (outgoing) {
    try {
      tools::CodexLiveProjection previous =
          tools::build_codex_live_config(outgoing->settings_config_, runs_on_official_login(*outgoing), false);
      proj.previous_entries = previous.optional_entries;
    } catch (const AppError& e) {
      spdlog::warn("无法投影 Codex 供应商 {} 的独有字段，切走时不清理它们: {}", outgoing->name_, e.what());
    }
    if (runs_on_official_login(*outgoing) && !bound_codex_account_id(*outgoing)) {
      write.outgoing_login_ = stored_auth(*outgoing);
    }
  }
  proj.write_model_catalog = write.catalog_text_.has_value();

  json::array top, nested, exclusive;
  std::vector<std::string> top_names, exclusive_names;
  for (const auto& [k, v] : proj.model_entries) top_names.push_back(k);
  for (const auto& [k, v] : proj.optional_entries) {
    exclusive_names.push_back(k);
    write.contract_exclusive_[k] = formats::toml_value_text(v);
  }
  std::sort(top_names.begin(), top_names.end());
  std::sort(exclusive_names.begin(), exclusive_names.end());
  for (const auto& n : top_names) top.emplace_back(n);
  for (const auto& n : exclusive_names) exclusive.emplace_back(n);
  for (const auto& [path, v] : proj.nested_entries) {
    json::array segments;
    for (const auto& s : path) segments.emplace_back(s);
    nested.emplace_back(std::move(segments));
  }
  json::object contract;
  contract["app"] = "codex";
  contract["version"] = 1;
  contract["url"] = target.proxy_url_.value_or("");
  contract["top"] = std::move(top);
  contract["nested"] = std::move(nested);
  contract["exclusive"] = std::move(exclusive);
  contract["selector"] = selector;
  contract["table"] = table_text_without_auth_flag(contract_table);
  contract["catalog"] = write.catalog_text_ ? json::value(hashing::sha256_hex(*write.catalog_text_)) : json::value();
  contract["managed"] = plan.managed_.has_value();
  if (write.login_kind_ == CodexLoginKind::OwnLogin && write.login_) {
    std::optional<std::string> key = tools::codex_login_key(*write.login_);
    contract["login"] = key ? json::value(*key) : json::value();
  } else {
    contract["login"] = nullptr;
  }
  if (write.openai_route_) contract["openai_route"] = true;
  if (write.without_login_) contract["without_login"] = true;
  write.contract_key_ = hashing::sha256_hex(json::to_compact(contract));

  if (plan.official_models_.kind_ == CodexOfficialModels::Kind::ForLogin) {
    write.expected_identity_ = plan.official_models_.identity_;
  }
  return write;
}

}  // namespace vellmar::services::direct
