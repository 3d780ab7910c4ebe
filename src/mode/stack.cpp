#include "mode/stack.h"

#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/dao/providers.h"
#include "database/dao/rows.h"
#include "tools/agy/agy_gateway.h"
#include "tools/claude_desktop/claude_desktop_direct.h"
#include "tools/claude_desktop/claude_desktop_routes.h"
#include "tools/codex/codex_provider.h"
#include "tools/model_suffix.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <set>
#include <variant>

namespace vellmar::mode {

namespace {

using model::AppType;

constexpr std::uint64_t default_stack_context_tokens = 200000;
constexpr std::size_t stack_key_slug_max = 24;

const json::object* stack_member_object(const json::object* obj, std::string_view key) {
  if (!obj) return nullptr;
  const json::value* v = obj->if_contains(key);
  return v ? v->if_object() : nullptr;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// `rest` split at the first `separator` into a member id; Invalid when either side is empty or the
// separator is missing.
RoutedModelId split_routed(std::string_view rest, std::string_view separator, bool one_m) {
  RoutedModelId out;
  std::size_t at = rest.find(separator);
  if (at == std::string_view::npos || at == 0 || at + separator.size() == rest.size()) {
    out.kind_ = RoutedModelId::Kind::Invalid;
    return out;
  }
  out.kind_ = RoutedModelId::Kind::Member;
  out.key_ = rest.substr(0, at);
  out.model_ = rest.substr(at + separator.size());
  out.one_m_ = one_m;
  return out;
}

// The (model, display name) pairs of a Claude member, before merging.
std::vector<std::pair<std::string, std::optional<std::string>>> claude_stack_pairs(const model::Provider& provider) {
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  if (provider.meta_ && provider.meta_->stack_models_) {
    for (const model::ClaudeStackModel& m : *provider.meta_->stack_models_) {
      std::string_view model = text::trim(m.model_);
      bool suffixed = tools::has_1m_suffix(model);
      std::string rest = trimmed(tools::strip_1m_suffix(model));
      std::optional<std::string> name;
      if (m.display_name_) {
        std::string n = trimmed(*m.display_name_);
        if (!n.empty()) name = std::move(n);
      }
      pairs.emplace_back((m.one_m_ || suffixed) ? rest + "[1m]" : rest, std::move(name));
    }
    return pairs;
  }
  const json::object* env = stack_member_object(provider.settings_config_.if_object(), "env");
  if (!env) return pairs;
  static constexpr std::pair<std::string_view, std::string_view> slots[] = {
      {"ANTHROPIC_MODEL", ""},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME"},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME"},
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME"},
      {"ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME"},
  };
  for (const auto& [model_key, name_key] : slots) {
    const json::value* model = env->if_contains(model_key);
    if (!model || !model->is_string()) continue;
    std::optional<std::string> name;
    if (!name_key.empty()) {
      const json::value* n = env->if_contains(name_key);
      if (n && n->is_string()) name = std::string(n->get_string());
    }
    pairs.emplace_back(std::string(model->get_string()), std::move(name));
  }
  return pairs;
}

// Decimal digits with at most one leading "+", not zero, within 64 bits.
std::optional<std::uint64_t> parse_context_digits(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (n == 0) return std::nullopt;
  return n;
}

std::string_view app_id(AppType app) { return model::as_str(app); }

std::string aggregation_official_refusal() { return "官方账号不能加入聚合 (An official account cannot join the aggregation)"; }

}  // namespace

// ---- model ids

std::string claude_desktop_stack_model_id(std::string_view key, std::string_view upstream_model) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  for (char c : key) feed(static_cast<unsigned char>(c));
  feed(0);
  for (char c : upstream_model) feed(static_cast<unsigned char>(c));
  return fmt::format("{}{:06}", CLAUDE_DESKTOP_STACK_ID_PREFIX, hash % 1000000);
}

std::string codex_model_routing_prefix(AppType app, std::string_view key, std::string_view model, bool one_m) {
  switch (app) {
    case AppType::Codex:
      return fmt::format("{}{}/{}", STACK_ID_PREFIX, key, model);
    case AppType::Agy:
      return fmt::format("{}{}--{}", STACK_ID_PREFIX, key, model);
    case AppType::ClaudeDesktop:
      return claude_desktop_stack_model_id(key, model);
    default:
      return fmt::format("{}{}--{}{}", CLAUDE_STACK_ID_PREFIX, key, model, one_m ? "[1m]" : "");
  }
}

RoutedModelId codex_parse_routed_model(AppType app, std::string_view id) {
  RoutedModelId not_routed;
  switch (app) {
    case AppType::Claude: {
      if (id.size() <= 10 || !id.starts_with(CLAUDE_STACK_ID_PREFIX)) return not_routed;
      std::string_view rest = id.substr(CLAUDE_STACK_ID_PREFIX.size());
      std::string_view stripped = tools::strip_1m_suffix(rest);
      return split_routed(stripped, "--", stripped.size() != rest.size());
    }
    case AppType::ClaudeDesktop: {
      if (id.size() <= 16 || !id.starts_with(CLAUDE_DESKTOP_STACK_ID_PREFIX)) return not_routed;
      std::string_view rest = tools::strip_1m_suffix(id.substr(CLAUDE_DESKTOP_STACK_ID_PREFIX.size()));
      RoutedModelId out;
      if (rest.size() == 6 && std::all_of(rest.begin(), rest.end(), text::is_ascii_digit)) {
        out.kind_ = RoutedModelId::Kind::DesktopHash;
        out.hash_ = rest;
      } else {
        out.kind_ = RoutedModelId::Kind::Invalid;
      }
      return out;
    }
    case AppType::Codex:
    case AppType::Agy: {
      if (id.size() <= 3 || !id.starts_with(STACK_ID_PREFIX)) return not_routed;
      std::string_view rest = id.substr(STACK_ID_PREFIX.size());
      std::string_view separator = app == AppType::Codex ? "/" : "--";
      if (rest.find(separator) == std::string_view::npos) return not_routed;
      return split_routed(rest, separator, false);
    }
    default:
      return not_routed;
  }
}

// ---- Claude models

void merge_stack_model(std::vector<StackModelCandidate>& candidates, std::string_view model,
                       std::optional<std::string> display_name) {
  std::string base = trimmed(tools::strip_1m_suffix(model));
  if (base.empty()) return;
  bool one_m = tools::has_1m_suffix(model);
  for (StackModelCandidate& c : candidates) {
    if (c.base_ != base) continue;
    if (one_m && !c.one_m_) {
      c.model_ = std::string(model);
      c.one_m_ = true;
    }
    if (!c.display_name_) c.display_name_ = std::move(display_name);
    return;
  }
  candidates.push_back({std::move(base), std::string(model), std::move(display_name), one_m});
}

std::string stack_context_size_text(std::uint64_t tokens) {
  if (tokens != 0 && tokens % 1000000 == 0) return fmt::format("{}M", tokens / 1000000);
  if (tokens < 1000) return std::to_string(tokens);
  return fmt::format("{}K", (tokens + 500) / 1000);
}

std::uint64_t claude_stack_context_tokens(const json::value& settings) {
  const json::object* env = stack_member_object(settings.if_object(), "env");
  const json::value* v = env ? env->if_contains("CLAUDE_CODE_MAX_CONTEXT_TOKENS") : nullptr;
  if (!v) return default_stack_context_tokens;
  if (v->is_uint64() && v->get_uint64() != 0) return v->get_uint64();
  if (v->is_int64() && v->get_int64() > 0) return static_cast<std::uint64_t>(v->get_int64());
  if (v->is_string()) {
    if (auto n = parse_context_digits(v->get_string())) return *n;
  }
  return default_stack_context_tokens;
}

std::vector<ClaudeStackEntry> claude_stack_entries(std::string_view key, const model::Provider& provider) {
  std::vector<StackModelCandidate> candidates;
  for (auto& [model, name] : claude_stack_pairs(provider)) merge_stack_model(candidates, model, std::move(name));
  const std::uint64_t context = claude_stack_context_tokens(provider.settings_config_);
  const bool named = !text::trim(provider.name_).empty();
  std::vector<ClaudeStackEntry> out;
  out.reserve(candidates.size());
  for (StackModelCandidate& c : candidates) {
    ClaudeStackEntry e;
    e.id_ = codex_model_routing_prefix(AppType::Claude, key, c.base_, c.one_m_);
    e.label_ = c.display_name_ ? *c.display_name_ : c.base_;
    e.picker_label_ = fmt::format("{}（{}）", e.label_, provider.name_);
    std::string size = stack_context_size_text(c.one_m_ ? 1000000 : context);
    e.description_ = named ? fmt::format("{} · {} · {}", provider.name_, c.base_, size) : fmt::format("{} · {}", c.base_, size);
    e.context_tokens_ = context;
    e.one_m_ = c.one_m_;
    e.model_ = std::move(c.model_);
    out.push_back(std::move(e));
  }
  return out;
}

json::array claude_model_picker_options(const std::vector<ClaudeStackEntry>& entries) {
  json::array out;
  for (const ClaudeStackEntry& e : entries) {
    json::object option;
    option["model"] = e.id_;
    option["label"] = e.picker_label_;
    option["description"] = e.description_;
    out.push_back(std::move(option));
  }
  return out;
}

// ---- Claude Desktop routes

std::vector<ClaudeDesktopStackRoute> claude_desktop_stack_routes(std::string_view key, const model::Provider& provider) {
  std::vector<tools::ClaudeDesktopRoute> routes;
  try {
    routes = tools::build_claude_desktop_proxy_routes(provider);
  } catch (const AppError&) {
    return {};  // a provider without usable routes publishes nothing
  }
  std::vector<ClaudeDesktopStackRoute> out;
  for (const tools::ClaudeDesktopRoute& route : routes) {
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const ClaudeDesktopStackRoute& r) { return r.model_ == route.upstream_model_; });
    if (same != out.end()) {
      same->supports1m_ = same->supports1m_ || route.supports1m_;
      continue;
    }
    ClaudeDesktopStackRoute r;
    r.id_ = claude_desktop_stack_model_id(key, route.upstream_model_);
    r.model_ = route.upstream_model_;
    r.text_ = fmt::format("{} / {}", provider.name_, route.label_ ? *route.label_ : route.upstream_model_);
    r.provider_name_ = provider.name_;
    r.supports1m_ = route.supports1m_;
    out.push_back(std::move(r));
  }
  return out;
}

// ---- members

std::optional<std::string> stack_member_key(const StackState& stack, std::string_view provider_id) {
  for (const auto& [key, id] : stack.keys_) {
    if (id == provider_id) return key;
  }
  return std::nullopt;
}

std::optional<std::string> agy_route_issue(const model::Provider& provider,
                                           const std::optional<std::string>& default_wire_protocol) {
  if (!tools::is_agy_routable(provider)) return "cannotRoute";
  if (default_wire_protocol) {
    std::optional<tools::AgyGatewayConfig> gateway = tools::parse_agy_gateway_config(provider.settings_config_);
    if (!gateway || gateway->wire_protocol_ != *default_wire_protocol) return "wireProtocol";
  }
  if (tools::agy_model_ids(provider.settings_config_).empty()) return "noModels";
  return std::nullopt;
}

std::vector<std::string> stack_member_model_ids(AppType app, std::string_view key, const model::Provider& provider,
                                                bool is_default, const std::optional<std::string>& default_wire_protocol) {
  std::vector<std::string> out;
  switch (app) {
    case AppType::Claude:
      for (ClaudeStackEntry& e : claude_stack_entries(key, provider)) out.push_back(std::move(e.id_));
      break;
    case AppType::ClaudeDesktop:
      if (is_default) break;
      for (ClaudeDesktopStackRoute& r : claude_desktop_stack_routes(key, provider)) out.push_back(std::move(r.id_));
      break;
    case AppType::Codex: {
      if (is_default) break;
      const json::object* settings = provider.settings_config_.if_object();
      const json::value* config = settings ? settings->if_contains("config") : nullptr;
      std::string_view config_text = config && config->is_string() ? std::string_view(config->get_string()) : "";
      for (const std::string& m : tools::codex_declared_models(provider.settings_config_, config_text)) {
        out.push_back(codex_model_routing_prefix(app, key, m, false));
      }
      break;
    }
    case AppType::Agy:
      if (is_default || agy_route_issue(provider, default_wire_protocol)) break;
      for (const std::string& m : tools::agy_model_ids(provider.settings_config_)) {
        out.push_back(codex_model_routing_prefix(app, key, m, false));
      }
      break;
    default:
      break;
  }
  return out;
}

std::vector<StackMemberView> collect_stack_members(const database::Database& db, AppType app, const StackState& stack,
                                                   const std::optional<std::string>& default_member_id) {
  const database::ProviderTable providers(db);
  std::optional<std::string> default_wire_protocol;
  if (app == AppType::Agy && default_member_id) {
    auto row = providers.get_provider_by_id_direct(app, *default_member_id);
    if (const auto* provider = std::get_if<model::Provider>(&row)) {
      if (auto gateway = tools::parse_agy_gateway_config(provider->settings_config_)) {
        default_wire_protocol = gateway->wire_protocol_;
      }
    }
  }
  std::vector<StackMemberView> out;
  for (const std::string& provider_id : stack.members_) {
    std::optional<std::string> key = stack_member_key(stack, provider_id);
    if (!key) {
      spdlog::warn("{} 的 Stack 模型成员 {} 没有登记 key，跳过", app_id(app), provider_id);
      continue;
    }
    auto row = providers.get_provider_by_id_direct(app, provider_id);
    if (std::holds_alternative<database::NotFound>(row)) continue;
    if (const auto* bad = std::get_if<database::UnreadableRow>(&row)) {
      spdlog::warn("{} 的 Stack 成员 {} 读不出来，跳过: {}", app_id(app), provider_id, bad->error_);
      continue;
    }
    StackMemberView member;
    member.provider_ = std::move(std::get<model::Provider>(row));
    member.key_ = std::move(*key);
    member.is_default_ = default_member_id && *default_member_id == provider_id;
    member.model_ids_ = stack_member_model_ids(app, member.key_, member.provider_, member.is_default_, default_wire_protocol);
    if (app == AppType::Agy && !member.is_default_) member.route_issue_ = agy_route_issue(member.provider_, default_wire_protocol);
    out.push_back(std::move(member));
  }
  return out;
}

std::vector<StackMemberView> resolve_stack_route(const database::Database& db, AppType app, const StackState& stack,
                                                 const std::optional<std::string>& default_member_id) {
  if (!model::app_info(app).stack || !stack.enabled_ || stack.members_.empty()) return {};
  std::vector<StackMemberView> members = collect_stack_members(db, app, stack, default_member_id);
  std::erase_if(members, [](const StackMemberView& m) { return m.is_default_ && m.model_ids_.empty(); });
  return members;
}

std::vector<ClaudeDesktopStackRoute> claude_desktop_published_stack_routes(const std::vector<StackMemberView>& members) {
  std::vector<ClaudeDesktopStackRoute> out;
  std::set<std::string, std::less<>> seen;
  for (const StackMemberView& member : members) {
    if (member.is_default_) continue;
    for (ClaudeDesktopStackRoute& route : claude_desktop_stack_routes(member.key_, member.provider_)) {
      if (!seen.insert(route.id_).second) {
        spdlog::warn("Claude Desktop 聚合模型 {} 的 id {} 与前面的模型重复，不发布", route.model_, route.id_);
        continue;
      }
      out.push_back(std::move(route));
    }
  }
  return out;
}

bool is_stack_active(AppType app) {
  try {
    std::optional<AppModeState> state = load_app_mode_state(paths::app_data_dir(), app);
    return state && state->stack_mode_;
  } catch (const std::exception& e) {
    spdlog::warn("读取 {} 的 Stack 模式失败，按不在处理: {}", app_id(app), e.what());
    return false;
  }
}

// ---- keys and joining

std::string stack_key_slug(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() >= stack_key_slug_max) break;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || text::is_ascii_digit(c)) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != '-') {
      // every other character, each byte of a non-ASCII one included, separates; repeats collapse
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string assign_stack_key(StackState& stack, const model::Provider& provider) {
  if (std::optional<std::string> key = stack_member_key(stack, provider.id_)) return *key;
  std::string base;
  if (provider.icon_ && !provider.icon_->starts_with("data:")) base = stack_key_slug(*provider.icon_);
  if (base.empty()) base = stack_key_slug(provider.name_);
  if (base.empty()) base = "p" + stack_key_slug(provider.id_).substr(0, 6);
  std::string key = base;
  for (int n = 2; stack.keys_.contains(key); ++n) key = fmt::format("{}-{}", base, n);
  stack.keys_.emplace(key, provider.id_);
  return key;
}

std::optional<std::string> codex_route_check(const model::Provider& provider) {
  std::optional<std::string> problem = tools::codex_provider_config_problem(provider);
  if (!problem) return std::nullopt;
  return fmt::format("「{}」的配置有问题，不能加入聚合 (The configuration of \"{}\" is invalid, so it cannot join the aggregation): {}",
                     provider.name_, provider.name_, *problem);
}

std::optional<std::string> stack_join_refusal(AppType app, const model::Provider& provider) {
  switch (app) {
    case AppType::Codex:
      if (provider.is_official() || tools::is_codex_official_auth(provider)) return aggregation_official_refusal();
      return codex_route_check(provider);
    case AppType::Agy:
      if (tools::is_agy_official_provider(provider)) return aggregation_official_refusal();
      if (!tools::is_agy_routable(provider)) {
        return fmt::format(
            "「{}」只能直连（没有 API Key 或用了自定义 CA 证书），不能加入聚合 (\"{}\" can only connect directly — it has no API "
            "key or uses a custom CA certificate — and cannot join the aggregation)",
            provider.name_, provider.name_);
      }
      return std::nullopt;
    default:
      break;
  }
  if (provider.is_official()) return aggregation_official_refusal();
  if (app == AppType::ClaudeDesktop) {
    try {
      tools::claude_desktop_direct_credentials(provider);
      tools::build_claude_desktop_proxy_routes(provider);
    } catch (const AppError& e) {
      return std::string(e.what());
    }
  }
  return std::nullopt;
}

void add_stack_member(AppType app, StackState& stack, const model::Provider& provider) {
  if (stack_join_refusal(app, provider)) return;
  assign_stack_key(stack, provider);
  if (std::find(stack.members_.begin(), stack.members_.end(), provider.id_) == stack.members_.end()) {
    stack.members_.push_back(provider.id_);
  }
}

}  // namespace vellmar::mode
