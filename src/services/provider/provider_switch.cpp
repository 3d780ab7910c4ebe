#include "services/provider/provider_switch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <utility>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/text_match.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "mode/current.h"
#include "mode/switch_lock.h"
#include "services/direct/agy_live.h"
#include "services/direct/claude_desktop_live.h"
#include "services/provider/kimi_catalogue.h"
#include "services/provider/live_write_steps.h"
#include "services/provider/live_writer.h"
#include "services/provider/omo_variant_config.h"
#include "services/provider/omp_catalogue.h"
#include "services/provider/pi_catalogue.h"
#include "services/provider/provider_guards.h"
#include "services/provider/provider_validation.h"
#include "settings/settings_store.h"
#include "tools/claude_desktop/claude_desktop_direct.h"
#include "tools/codex/codex_login_files.h"
#include "tools/codex/codex_provider.h"
#include "tools/copilot/copilot_providers.h"
#include "tools/dsh/dsh_provider_plan.h"
#include "tools/hermes/hermes_model_defaults.h"
#include "tools/kimi/kimi_config.h"
#include "tools/omp/omp_models.h"
#include "tools/opencode/omo_variants.h"
#include "tools/pi/pi_models.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace vellmar::services::provider {

VELLMAR_RECORD_DEF(RouteSwitchOutcome, "RouteSwitchOutcome", field<&RouteSwitchOutcome::kind_>("kind"),
                   field<&RouteSwitchOutcome::client_config_changed_>("clientConfigChanged"))

VELLMAR_RECORD_DEF(SwitchResult, "SwitchResult", field<&SwitchResult::warnings_>("warnings"),
                   field<&SwitchResult::route_>("route"),
                   field<&SwitchResult::codex_history_split_>("codexHistorySplit"))

std::string_view route_switch_kind_id(RouteSwitchKind kind) {
  switch (kind) {
    case RouteSwitchKind::Remembered:
      return "remembered";
    case RouteSwitchKind::Route:
      return "route";
    case RouteSwitchKind::Stack:
      return "stack";
  }
  return "route";
}

namespace {

using model::AppType;
namespace sfs = std::filesystem;

constexpr std::string_view NO_PROVIDER_LABEL = "（无）";

AppError sw_provider_missing(std::string_view id) { return AppError::message(fmt::format("供应商 {} 不存在", id)); }

AppError sw_official_blocked_by_proxy() {
  return AppError::localized("switch.official_blocked_by_proxy",
                             "路由模式下不能切换到官方供应商，使用代理访问官方 API 可能导致账号被封禁。请先退出路由模式，或选择第三方供应商。",
                             "Cannot switch to an official provider in routing mode. Using a proxy with official APIs may "
                             "cause account bans.");
}

bool sw_is_omo_category(const model::Provider& provider) {
  return provider.category_ && (*provider.category_ == "omo" || *provider.category_ == "omo-slim");
}

bool sw_live_config_managed(const model::Provider& provider) {
  return provider.meta_ && provider.meta_->live_config_managed_ == true;
}

model::Provider sw_managed_copy(const model::Provider& provider) {
  model::Provider copy = provider;
  model::provider_meta_mut(copy).live_config_managed_ = true;
  return copy;
}

// The stored setting `preserveCodexOfficialAuthOnSwitch` is present and false. An unset value, or a file
// that cannot be read, does not count.
bool sw_codex_auth_preservation_off() {
  try {
    const std::optional<std::string> text = fs::read_file_if_exists(settings::settings_file_path());
    if (!text) return false;
    const json::value root = json::parse(*text);
    const json::object* obj = root.if_object();
    const json::value* value = obj ? obj->if_contains("preserveCodexOfficialAuthOnSwitch") : nullptr;
    return value && value->is_bool() && !value->get_bool();
  } catch (const std::exception&) {
    return false;
  }
}

// The previous provider of a switch-mode application: its effective current provider, from the listing.
std::optional<model::Provider> sw_previous_from_listing(const ProviderServiceState& state, AppType app,
                                                        const database::LoadedRows<model::Provider>& listing) {
  const std::optional<std::string> current = database::get_effective_current_provider(state.db, app);
  if (!current) return std::nullopt;
  if (const model::Provider* found = listing.rows.find(*current)) return *found;
  return std::nullopt;
}

// The files a tool's live writer changes, as they were before the write.
struct SwLiveSnapshot {
  std::vector<live::FileSnapshot> files_;
};

SwLiveSnapshot sw_capture_live_files(AppType app) {
  SwLiveSnapshot out;
  const tools::LiveWriter* writer = tools::live_writer(app);
  if (!writer) return out;
  std::vector<sfs::path> paths;
  try {
    paths = writer->live_files();
  } catch (const std::exception& e) {
    spdlog::warn("[SWITCH] {} 读取配置文件位置失败，写入失败时无法还原: {}", model::as_str(app), e.what());
    return out;
  }
  for (const sfs::path& path : paths) {
    live::FileSnapshot snapshot;
    snapshot.path = path;
    snapshot.target = fs::resolve_write_target(path);
    snapshot.previous = live::read_optional_file_bytes(snapshot.target);
    out.files_.push_back(std::move(snapshot));
  }
  return out;
}

// What the files hold after the write, so that a restore never overwrites a later change of someone else.
void sw_note_written(SwLiveSnapshot& snapshot) {
  for (live::FileSnapshot& file : snapshot.files_) {
    try {
      file.written = live::read_optional_file_bytes(file.target);
    } catch (const std::exception&) {
      file.written.reset();
    }
  }
}

// Puts every file back, the last one first; the first failure is thrown after all were tried.
void sw_restore_live_files(const SwLiveSnapshot& snapshot) {
  std::exception_ptr first;
  for (auto it = snapshot.files_.rbegin(); it != snapshot.files_.rend(); ++it) {
    if (it->written && *it->written == it->previous) continue;
    try {
      live::restore_file_snapshot(*it);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// The additive applications' switch: the entry written into the tool's file, the row marked as managed
// once (the file is put back as it was when that save fails), the MCP servers projected again.
SwitchResult sw_switch_additive(const ProviderServiceState& state, AppType app, const model::Provider& provider) {
  SwitchResult result;
  const bool mark_managed = !sw_live_config_managed(provider);
  SwLiveSnapshot snapshot;
  if (mark_managed) snapshot = sw_capture_live_files(app);

  write_live_config(LiveWriteContext{state.db}, app, provider);

  if (app == AppType::Hermes) {
    try {
      if (state.hermes_model_defaults) state.hermes_model_defaults(provider);
      else (void)tools::apply_hermes_switch_model_defaults(provider.id_, provider.settings_config_);
    } catch (const std::exception& e) {
      spdlog::warn("Failed to update Hermes model defaults after switching to '{}': {}", provider.id_, e.what());
      result.warnings_.push_back(fmt::format("{}{}", WARN_HERMES_MODEL_DEFAULTS, provider.id_));
    }
  }

  if (mark_managed) {
    sw_note_written(snapshot);
    try {
      database::ProviderTable(state.db).save_provider(app, sw_managed_copy(provider));
    } catch (const std::exception& save) {
      const std::string save_text = save.what();
      try {
        sw_restore_live_files(snapshot);
      } catch (const std::exception& undo) {
        throw AppError::message(fmt::format(
            "Failed to persist live_config_managed for '{}' after writing live config: {}; additionally failed to "
            "roll back live config: {}",
            provider.id_, save_text, undo.what()));
      }
      throw AppError::message(fmt::format(
          "Failed to persist live_config_managed for '{}' after writing live config; live changes were rolled back: {}",
          provider.id_, save_text));
    }
  }

  try {
    sync_mcp_after_switch(state, app);
  } catch (const std::exception& e) {
    spdlog::warn("切换供应商后重投影 {} MCP 失败（将在下次同步时自愈）: {}", model::as_str(app), e.what());
  }
  return result;
}

// The Oh My OpenCode variants exclude each other: one current provider per category, at most one of the
// two categories current.
SwitchResult sw_switch_omo_variant(const ProviderServiceState& state, const model::Provider& provider) {
  const tools::OmoVariant* variant = tools::omo_variant_for_category(*provider.category_);
  const tools::OmoVariant* other = variant == &tools::OMO_STANDARD ? &tools::OMO_SLIM : &tools::OMO_STANDARD;
  if (!state.omo) throw AppError::message("OMO variant configuration writer is not available");
  const database::ProviderTable table(state.db);
  const std::optional<std::string> previous_here = table.get_current_id_in_category(AppType::OpenCode, variant->category);
  const std::optional<std::string> previous_other = table.get_current_id_in_category(AppType::OpenCode, other->category);
  table.set_current_in_category(AppType::OpenCode, provider.id_, variant->category);

  SwitchResult result;
  try {
    omo_write_variant_config(state.db, *state.omo, *variant);
  } catch (const std::exception&) {
    try {
      if (previous_here) table.set_current_in_category(AppType::OpenCode, *previous_here, variant->category);
      else if (previous_other) table.set_current_in_category(AppType::OpenCode, *previous_other, other->category);
      else table.clear_current_in_category(AppType::OpenCode, variant->category);
    } catch (const std::exception& restore) {
      spdlog::warn("切到 {} 写配置失败后还原 OMO 当前项也失败: {}", provider.id_, restore.what());
    }
    throw;
  }
  try {
    state.omo->disable(*other);
  } catch (const std::exception& e) {
    spdlog::warn("切到 {} 后删除另一个 OMO 变体的配置失败: {}", provider.id_, e.what());
    result.warnings_.push_back(fmt::format("{}{}", WARN_OMO_VARIANT_CLEANUP, provider.id_));
  }
  return result;
}

SwitchResult sw_switch_pi(const ProviderServiceState& state, std::string_view id) {
  const mode::SwitchLock::Guard lock = mode::SwitchLock::acquire("pi");
  const database::ProviderTable table(state.db);
  std::optional<model::Provider> provider = table.get_provider_by_id(id, AppType::Pi);
  if (!provider) throw AppError::invalid_input(fmt::format("Pi provider '{}' not found", id));
  if (const std::optional<json::value> entry = tools::pi_get_provider(id)) {
    apply_pi_native_config(*provider, *entry);
    table.save_provider(AppType::Pi, *provider);
  } else {
    validate_provider_settings(AppType::Pi, *provider);
    (void)tools::pi_add_provider(id, provider->settings_config_);
  }
  return {};
}

SwitchResult sw_switch_omp(const ProviderServiceState& state, std::string_view id) {
  const mode::SwitchLock::Guard lock = mode::SwitchLock::acquire("omp");
  const database::ProviderTable table(state.db);
  std::optional<model::Provider> provider = table.get_provider_by_id(id, AppType::Omp);
  if (!provider) throw AppError::config("omp.errors.providerMissing");
  (void)sync_omp_providers_from_native(state.db);
  const json::object catalogue = tools::omp_sync_providers();
  if (const json::value* entry = catalogue.if_contains(id)) {
    provider->settings_config_ = *entry;
    table.save_provider(AppType::Omp, *provider);
  } else {
    validate_provider_settings(AppType::Omp, *provider);
    tools::omp_add_provider_to_live(id, provider->settings_config_);
  }
  return {};
}

SwitchResult sw_switch_agy(const ProviderServiceState& state, std::string_view id) {
  direct::AgyRouteRefresh refresh = [&state](std::string_view provider_id) -> std::optional<std::string> {
    if (!state.routes) return std::string(ROUTE_HANDLING_UNAVAILABLE);
    const std::optional<model::Provider> provider =
        database::ProviderTable(state.db).get_provider_by_id(provider_id, AppType::Agy);
    if (!provider) return fmt::format("供应商 {} 不存在", provider_id);
    auto outcome = state.routes->rebind_app_route(AppType::Agy, *provider);
    if (const std::string* failure = std::get_if<std::string>(&outcome)) return *failure;
    return std::nullopt;
  };
  direct::switch_agy_provider(state.db, nullptr, id, refresh);
  return {};
}

// The routed branch: an official provider is refused (codex: unless it runs on the official login), any
// other provider gets the route.
SwitchResult sw_rebind_route(const ProviderServiceState& state, AppType app, const model::Provider& provider) {
  if (provider.is_official() && !(app == AppType::Codex && tools::is_codex_official_auth(provider)))
    throw sw_official_blocked_by_proxy();
  const std::optional<std::string> routed = mode::current_mode_for_app(app).proxy_route_;
  spdlog::info("[SWITCH] {} 代理模式：路由 {} → {}", model::as_str(app), routed.value_or(std::string(NO_PROVIDER_LABEL)),
               provider.id_);
  if (!state.routes) throw AppError::message(fmt::format("切换路由失败: {}", ROUTE_HANDLING_UNAVAILABLE));
  auto outcome = state.routes->rebind_app_route(app, provider);
  if (const std::string* failure = std::get_if<std::string>(&outcome))
    throw AppError::message(fmt::format("切换路由失败: {}", *failure));
  const RouteRebindOutcome& done = std::get<RouteRebindOutcome>(outcome);
  SwitchResult result;
  result.route_ = RouteSwitchOutcome{std::string(route_switch_kind_id(done.kind_)), done.client_config_changed_};
  return result;
}

SwitchResult sw_switch_locked(const ProviderServiceState& state, AppType app, std::string_view id) {
  switch (app) {
    case AppType::Pi:
      return sw_switch_pi(state, id);
    case AppType::Agy:
      return sw_switch_agy(state, id);
    case AppType::Omp:
      return sw_switch_omp(state, id);
    case AppType::Copilot:
      return copilot_switch_provider(state, id);
    default:
      break;
  }
  const database::LoadedRows<model::Provider> listing = database::ProviderTable(state.db).load_providers(app, false);
  const std::optional<model::Provider> provider = database::look_up(listing, id);
  if (!provider) throw sw_provider_missing(id);

  if (app == AppType::OpenCode && sw_is_omo_category(*provider)) return switch_provider_inner(state, app, id, listing);
  if (app == AppType::Kimi) {
    ensure_kimi_account_signed_in(provider->settings_config_);
    const model::Provider managed = sw_managed_copy(*provider);
    live::guarded_file_edit(
        tools::get_kimi_config_path(), [&] { tools::kimi_apply_provider_live(managed.id_, managed.settings_config_); },
        [&] { database::ProviderTable(state.db).save_provider(AppType::Kimi, managed); });
    return {};
  }
  if (app == AppType::Dsh) {
    tools::save_dsh_provider(state.db, sw_managed_copy(*provider), false);
    return {};
  }
  if (app == AppType::WorkBuddy && provider->is_official()) {
    throw AppError::localized("workbuddy.switch.official",
                              "WorkBuddy 官方登录卡不写进模型配置；在供应商列表点这张卡的「添加」会切换到它绑定的账号",
                              "WorkBuddy official sign-in cards are not written to the model config; click Add on the "
                              "card in the provider list to switch to its account");
  }
  if (app == AppType::CodeBuddy && provider->is_official()) {
    throw AppError::localized("codebuddy.official.not_a_model",
                              "CodeBuddy 官方登录卡不会写进 models.json，请在供应商列表里点这张卡的「添加」切换到它的账号",
                              "CodeBuddy official sign-in cards are not written to models.json; click Add on the card "
                              "in the provider list to sign in with its account");
  }

  std::optional<mode::SwitchLock::Guard> guard = guard_native_operation(state, app);
  if (!is_app_routed(app)) return switch_provider_inner(state, app, id, listing);
  return sw_rebind_route(state, app, *provider);
}

bool sw_is_expected_refusal(const AppError& e) {
  return e.kind() == AppError::Kind::Localized &&
         (e.key() == "switch.official_blocked_by_proxy" || e.key() == "copilot.switch.unsupported");
}

// Runs a switch and logs its outcome: success at info level (warning level when it carries warnings), an
// expected refusal at info level, any other failure at error level.
template <class Body>
SwitchResult sw_logged(AppType app, std::string_view id, Body&& body) {
  const std::string_view app_id = model::as_str(app);
  SwitchResult result;
  try {
    result = body();
  } catch (const AppError& e) {
    if (sw_is_expected_refusal(e)) spdlog::info("[SWITCH] {} 拒绝切到 {}: {}", app_id, id, e.display());
    else spdlog::error("[SWITCH] {} 切到 {} 失败: {}", app_id, id, text::normalize_newlines(e.display()));
    throw;
  } catch (const std::exception& e) {
    spdlog::error("[SWITCH] {} 切到 {} 失败: {}", app_id, id, text::normalize_newlines(e.what()));
    throw;
  }
  if (result.warnings_.empty()) spdlog::info("[SWITCH] {} 切到 {} 完成", app_id, id);
  else spdlog::warn("[SWITCH] {} 切到 {} 完成，有警告: {}", app_id, id, result.warnings_);
  return result;
}

// Copilot's providers.json with the provider's entry: the declared provider named `name` replaced in place
// (or appended) and its models replaced by the settings' models, each naming the provider.
json::object sw_put_copilot_entry(json::object document, std::string_view name, const json::value& settings) {
  const json::object& fields = settings.as_object().at("provider").as_object();
  json::object declared;
  declared["name"] = std::string(name);
  for (const auto& [key, value] : fields)
    if (key != "name") declared[key] = value;

  json::array providers;
  bool replaced = false;
  if (const json::value* existing = document.if_contains("providers")) {
    for (const json::value& element : existing->as_array()) {
      const json::object* obj = element.if_object();
      const json::value* element_name = obj ? obj->if_contains("name") : nullptr;
      if (element_name && element_name->is_string() && element_name->get_string() == name) {
        if (!replaced) providers.push_back(declared);
        replaced = true;
        continue;
      }
      providers.push_back(element);
    }
  }
  if (!replaced) providers.push_back(declared);

  json::array models;
  if (const json::value* existing = document.if_contains("models")) {
    for (const json::value& element : existing->as_array()) {
      const json::object* obj = element.if_object();
      const json::value* owner = obj ? obj->if_contains("provider") : nullptr;
      if (owner && owner->is_string() && owner->get_string() == name) continue;
      models.push_back(element);
    }
  }
  if (const json::value* own = settings.as_object().if_contains("models"); own && own->is_array()) {
    for (const json::value& element : own->as_array()) {
      if (!element.is_object()) continue;
      json::object model = element.as_object();
      model["provider"] = std::string(name);
      models.push_back(std::move(model));
    }
  }
  document["providers"] = std::move(providers);
  document["models"] = std::move(models);
  return document;
}

}  // namespace

SwitchResult switch_provider_blocking(const ProviderServiceState& state, AppType app, std::string_view id) {
  std::optional<std::string> before;
  if (app == AppType::Codex) before = codex_current_model_provider();
  SwitchResult result = switch_provider(state, app, id);
  if (app == AppType::Codex) result.codex_history_split_ = codex_history_provider_notice(before);
  return result;
}

SwitchResult switch_provider(const ProviderServiceState& state, AppType app, std::string_view id) {
  return sw_logged(app, id, [&] {
    std::optional<mode::SwitchLock::Guard> native = acquire_native_app_lock(app);
    return sw_switch_locked(state, app, id);
  });
}

SwitchResult switch_provider_inner(const ProviderServiceState& state, AppType app, std::string_view id,
                                   const database::LoadedRows<model::Provider>& listing) {
  const model::Provider* found = listing.rows.find(id);
  if (!found) throw sw_provider_missing(id);
  const model::Provider& provider = *found;
  const std::string_view app_id = model::as_str(app);

  if (model::app_capabilities(app).additive) {
    spdlog::info("[SWITCH] {} 写入 {}（累加式应用）", app_id, id);
  } else {
    std::optional<std::string> current;
    try {
      current = database::get_effective_current_provider(state.db, app);
    } catch (const std::exception&) {
    }
    spdlog::info("[SWITCH] {} 直连：{} → {}，写客户端配置", app_id, current.value_or(std::string(NO_PROVIDER_LABEL)), id);
  }

  switch (app) {
    case AppType::Claude: {
      const std::optional<model::Provider> previous = sw_previous_from_listing(state, app, listing);
      claude_apply_provider_live(state, previous ? &*previous : nullptr, provider, id);
      try {
        sync_mcp_after_switch(state, app);
      } catch (const std::exception& e) {
        spdlog::warn("切换供应商后重投影 claude MCP 失败（将在下次同步时自愈）: {}", e.what());
      }
      return {};
    }
    case AppType::ClaudeDesktop:
      if (tools::claude_desktop_needs_routing(provider)) {
        throw AppError::localized(
            "switch.desktop_needs_routing", "这个供应商要经本地路由才能用（模型映射或托管账号），请先把 Claude Desktop 切到路由模式",
            "This provider only works through local routing (model mapping or a managed account); switch Claude "
            "Desktop to the routing mode first");
      }
      (void)direct::claude_desktop_apply_direct_provider(state.db, provider, id);
      return {};
    case AppType::Codex: {
      const std::optional<model::Provider> previous = sw_previous_from_listing(state, app, listing);
      codex_apply_provider_live(state, LIVE_OP_SWITCH, previous ? &*previous : nullptr, provider,
                                live_operation_for_provider(std::string(id)));
      SwitchResult result;
      if (!provider.is_official() && !tools::is_codex_official_auth(provider) && sw_codex_auth_preservation_off()) {
        std::error_code ec;
        if (sfs::exists(tools::get_codex_auth_path(), ec)) {
          spdlog::warn("Codex auth.json still present after a preservation-off third-party switch");
          result.warnings_.emplace_back(WARN_CODEX_AUTH_CLEANUP);
        }
      }
      return result;
    }
    case AppType::Gemini:
      gemini_apply_provider_live(state, provider);
      return {};
    case AppType::GrokBuild: {
      const std::optional<model::Provider> previous = sw_previous_from_listing(state, app, listing);
      grokbuild_apply_provider_live(state, LIVE_OP_SWITCH, previous ? &*previous : nullptr, provider, id);
      return {};
    }
    default:
      break;
  }
  if (app == AppType::OpenCode && sw_is_omo_category(provider)) return sw_switch_omo_variant(state, provider);
  return sw_switch_additive(state, app, provider);
}

SwitchResult switch_agy_provider_locked(const ProviderServiceState& state, std::string_view id) {
  return sw_logged(AppType::Agy, id, [&] {
    const mode::SwitchLock::Guard lock = mode::SwitchLock::acquire(model::as_str(AppType::Agy));
    return sw_switch_agy(state, id);
  });
}

SwitchResult copilot_switch_provider(const ProviderServiceState& state, std::string_view id) {
  const std::optional<model::Provider> provider =
      database::ProviderTable(state.db).get_provider_by_id(id, AppType::Copilot);
  if (!provider) throw sw_provider_missing(id);
  if (provider->is_copilot_official_card()) {
    throw AppError::localized("copilot.switch.unsupported", "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                              "GitHub Copilot CLI official cards are not enabled; use Open terminal to start one");
  }
  validate_provider_settings(AppType::Copilot, *provider);
  return apply_copilot_provider_live(state, sw_managed_copy(*provider));
}

SwitchResult apply_copilot_provider_live(const ProviderServiceState& state, const model::Provider& provider) {
  const sfs::path path = tools::get_copilot_providers_path();
  live::with_file_ops_lock(live::file_ops_lock_for(path), [&] {
    live::guarded_file_edit(
        path,
        [&] {
          const json::object document = tools::read_copilot_providers_file(path);
          const json::object updated = sw_put_copilot_entry(document, provider.id_, provider.settings_config_);
          fs::atomic_write(path, json::to_pretty(json::value(updated)));
        },
        [&] { database::ProviderTable(state.db).save_provider(AppType::Copilot, provider); });
  });
  return {};
}

}  // namespace vellmar::services::provider
