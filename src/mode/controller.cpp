#include "mode/controller.h"

#include <spdlog/spdlog.h>

#include <mutex>

#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "formats/toml_edit.h"
#include "mode/current.h"
#include "tools/agy/agy_gateway.h"
#include "tools/codex/codex_provider.h"
#include "tools/codex/codex_provider_auth.h"
#include "tools/grokbuild/grokbuild_provider_settings.h"

namespace vellmar::mode {

using model::AppType;
using model::Provider;

VELLMAR_RECORD_DEF(StartupAttachFailure, "StartupAttachFailure",
                   field<&StartupAttachFailure::app_type_>("appType"),
                   field<&StartupAttachFailure::stack_>("stack"),
                   field<&StartupAttachFailure::error_>("error"))

namespace {

bool settings_string_is(const json::object* obj, std::string_view key, std::string_view expected) {
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  return v && v->is_string() && v->get_string() == expected;
}

const json::object* settings_object_member(const json::object* obj, std::string_view key) {
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  return v ? v->if_object() : nullptr;
}

std::optional<std::string_view> config_text_of(const json::object* settings) {
  const json::value* v = settings ? settings->if_contains("config") : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

// The top-level `model_provider` string of a Codex config text, as written.
std::optional<std::string> codex_model_provider_of(std::string_view config_text) {
  try {
    formats::TomlDocument doc = formats::TomlDocument::parse(config_text);
    const formats::TomlItem* item = doc.root().get("model_provider");
    const formats::TomlValue* value = item ? item->as_value() : nullptr;
    const std::string* s = value ? value->as_string() : nullptr;
    if (s) return *s;
  } catch (const formats::TomlParseFailure&) {
  }
  return std::nullopt;
}

std::mutex& startup_failures_mutex() {
  static std::mutex m;
  return m;
}
std::vector<StartupAttachFailure>& startup_failures() {
  static std::vector<StartupAttachFailure> list;
  return list;
}

}  // namespace

// ---- vocabulary ----

AppModeKind mode_kind(const ModeState& mode) {
  if (mode.mode_ != Mode::Proxy) return AppModeKind::Direct;
  return mode.attached_ ? AppModeKind::Routed : AppModeKind::RoutedDetached;
}

std::string_view mode_label(const ModeState& mode, bool stack_enabled) {
  if (mode_kind(mode) == AppModeKind::Direct) return LABEL_DIRECT;
  return stack_enabled ? LABEL_STACK : LABEL_ROUTE;
}

// ---- lookups ----

StackState read_app_stack_state(AppType app) { return read_stack_state(paths::app_data_dir(), model::as_str(app)); }

std::optional<Provider> load_current_provider(const database::Database& db, AppType app) {
  std::optional<std::string> id = database::get_effective_current_provider(db, app);
  if (!id) return std::nullopt;
  return database::ProviderTable(db).get_provider_by_id(*id, app);
}

std::optional<Provider> current_direct_provider(const database::Database& db, AppType app) {
  return load_current_provider(db, app);
}

std::optional<Provider> load_app_provider(const database::Database& db, AppType app, std::string_view id) {
  return database::ProviderTable(db).get_provider_by_id(id, app);
}

std::optional<Provider> load_optional_app_provider(const std::optional<std::string>& id, const database::Database& db,
                                                   AppType app) {
  if (!id) return std::nullopt;
  try {
    return load_app_provider(db, app, *id);
  } catch (const AppError& e) {
    spdlog::warn("读取 {} 的供应商 {} 失败，按不存在处理: {}", model::as_str(app), *id, e.display());
    return std::nullopt;
  }
}

std::optional<RouteProvider> current_route_provider(const database::Database& db, AppType app) {
  ModeState mode = current_mode_for_app(app);
  if (mode.mode_ != Mode::Proxy || !mode.attached_ || !mode.proxy_route_) return std::nullopt;
  std::optional<Provider> provider = load_app_provider(db, app, *mode.proxy_route_);
  if (!provider) return std::nullopt;
  return RouteProvider{std::move(mode), std::move(*provider)};
}

bool routes_to(const ModeState& mode, std::string_view provider_id) {
  return mode.mode_ == Mode::Proxy && mode.proxy_route_ && *mode.proxy_route_ == provider_id;
}

EffectiveTarget effective_provider(const database::Database& db, AppType app, const ModeState& mode) {
  EffectiveTarget out;
  if (!mode.attached_) {
    out.provider_ = current_direct_provider(db, app);
    return out;
  }
  out.attached_ = true;
  if (mode.proxy_route_) out.provider_ = load_app_provider(db, app, *mode.proxy_route_);
  if (!out.provider_) out.provider_ = current_direct_provider(db, app);
  out.contract_ = mode.contract_;
  return out;
}

std::optional<bool> pending_published_flag(const std::filesystem::path& dir, AppType app) {
  std::optional<Pending> pending = read_live_operation_state(dir, model::as_str(app));
  if (!pending) return std::nullopt;
  return pending->published_;
}

std::optional<std::string> codex_catalog_notice_kind(const CodexCatalogNotices* notices, const StackState& stack) {
  if (!notices) return std::nullopt;
  return notices->notice_kind(stack);
}

// ---- guards ----

void ensure_local_routing_supported(AppType app) {
  if (!model::app_capabilities(app).local_routing)
    throw AppError::message(std::string(model::as_str(app)) + " 不支持本地路由");
}

AppType parse_local_routing_app(std::string_view text) {
  AppType app = AppType::Claude;
  try {
    app = model::app_type_from_str(text);
  } catch (const AppError& e) {
    throw AppError::message("无效的应用类型: " + e.display());
  }
  ensure_local_routing_supported(app);
  return app;
}

std::optional<std::string> official_provider_blocked_message(AppType app, const Provider& provider) {
  bool blocked = false;
  switch (app) {
    case AppType::Agy:
      blocked = tools::is_agy_official_provider(provider);
      break;
    case AppType::Codex:
      blocked = provider.is_official() && !tools::is_codex_official_auth(provider);
      break;
    default:
      blocked = provider.is_official();
      break;
  }
  if (!blocked) return std::nullopt;
  return std::string(OFFICIAL_PROVIDER_BLOCKED_MESSAGE);
}

std::vector<AppType> routable_apps_takeover_first() {
  std::vector<AppType> out;
  for (AppType app : model::all_app_types) {
    auto caps = model::app_capabilities(app);
    if (caps.local_routing && caps.takeover) out.push_back(app);
  }
  for (AppType app : model::all_app_types) {
    auto caps = model::app_capabilities(app);
    if (caps.local_routing && !caps.takeover) out.push_back(app);
  }
  return out;
}

bool settings_carry_proxy_placeholder(AppType app, const json::value& settings) {
  const json::object* obj = settings.if_object();
  if (!obj) return false;
  switch (app) {
    case AppType::Claude: {
      const json::object* env = settings_object_member(obj, "env");
      for (std::string_view key : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY"})
        if (settings_string_is(env, key, PROXY_PLACEHOLDER)) return true;
      return false;
    }
    case AppType::Gemini:
    case AppType::Agy:
      return settings_string_is(settings_object_member(obj, "env"), "GEMINI_API_KEY", PROXY_PLACEHOLDER);
    case AppType::Codex: {
      if (settings_string_is(settings_object_member(obj, "auth"), "OPENAI_API_KEY", PROXY_PLACEHOLDER)) return true;
      auto config = config_text_of(obj);
      if (!config) return false;
      if (tools::codex_provider_auth_source(*config) == std::optional<std::string>(PROXY_PLACEHOLDER)) return true;
      return codex_model_provider_of(*config) == std::optional<std::string>("zq-varnel-official");
    }
    case AppType::GrokBuild: {
      auto config = config_text_of(obj);
      if (!config) return false;
      auto grok = tools::grokbuild_provider_settings(*config);
      return grok && grok->api_key == std::optional<std::string>(PROXY_PLACEHOLDER);
    }
    default:
      return false;
  }
}

bool same_gateway_identity(AppType app, const Provider& a, const Provider& b) {
  if (app != AppType::Agy) return true;
  // Settings without a gateway object speak the default protocol.
  auto wire = [](const Provider& p) {
    auto gateway = tools::parse_agy_gateway_config(p.settings_config_);
    return gateway ? gateway->wire_protocol_ : tools::agy_wire_protocol(nullptr);
  };
  return wire(a) == wire(b);
}

// ---- writers ----

PendingTarget pending_target_for_state(ModeState mode) {
  PendingTarget target;
  target.state_ = std::move(mode);
  return target;
}

// ---- start-up ----

void push_startup_attach_failure(StartupAttachFailure failure) {
  std::lock_guard lock(startup_failures_mutex());
  startup_failures().push_back(std::move(failure));
}

std::vector<StartupAttachFailure> drain_startup_attach_failures() {
  std::lock_guard lock(startup_failures_mutex());
  std::vector<StartupAttachFailure> out;
  out.swap(startup_failures());
  return out;
}

std::vector<StartupAttachFailure> startup_attach_failures_snapshot() {
  std::lock_guard lock(startup_failures_mutex());
  return startup_failures();
}

void spawn_mode_followup_task(LoopbackProbe* probe, AppType app, bool entering) {
  if (app != AppType::Codex && app != AppType::GrokBuild) return;
  if (probe) probe->start(app, entering);
}

std::string to_compact_json_string(const std::optional<std::string>& text) {
  if (!text) return "null";
  return json::quote(*text);
}

}  // namespace vellmar::mode
