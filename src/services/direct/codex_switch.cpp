#include "services/direct/codex_switch.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <variant>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/paths.h"
#include "core/text.h"
#include "formats/live_patch_error.h"
#include "formats/toml_edit.h"
#include "live/live_file_edit.h"
#include "database/dao/proxy.h"
#include "mode/controller.h"
#include "mode/current.h"
#include "mode/publish.h"
#include "services/direct/direct_support.h"
#include "services/proxy/proxy_service.h"
#include "services/direct/codex_client_catalog.h"
#include "services/direct/codex_direct_context.h"
#include "services/direct/codex_official_models.h"
#include "tools/codex/codex_dirs.h"
#include "tools/codex/codex_provider.h"

namespace vellmar::services::direct {

namespace {

namespace sfs = std::filesystem;
using tools::CodexAuthLeave;
using tools::CodexAuthNoLogin;
using tools::CodexStashAction;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CodexStashAction stash_action(std::string_view op, const CodexDirectWrite& write, const CodexWriteSettings& settings) {
  switch (write.login_kind_) {
    case CodexLoginKind::NonOfficial:
      return {CodexStashAction::Kind::KeepOrDrop, op == "detach" || settings.preserve_official_auth_on_switch_, {}};
    case CodexLoginKind::NoProvider:
      return {CodexStashAction::Kind::Restore, op == "attach" || op == "enter", {}};
    case CodexLoginKind::OwnLogin:
      return {CodexStashAction::Kind::InstallOwn, false, write.login_.value_or(json::object())};
    case CodexLoginKind::Managed:
      return {CodexStashAction::Kind::InstallManaged, false, write.login_.value_or(json::object())};
  }
  return {};
}

// An edit that gives `content` (none: delete) only while the file still holds what was read.
live::LiveFileEdit guarded_edit(sfs::path path, bool private_file, std::optional<std::string> read_digest,
                                std::optional<std::string> content) {
  live::LiveFileEdit edit;
  edit.path_ = std::move(path);
  edit.private_ = private_file;
  edit.edit_ = [digest = std::move(read_digest), content = std::move(content)](
                   const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    if (hashing::sha256_hex_opt(current) != digest) throw formats::LivePatchError::changed_during_write(file.string());
    return content;
  };
  return edit;
}

AppError official_models_login_changed() {
  return AppError::localized("codex.official_models_login_changed",
                             "Codex 的登录在这次操作期间变了，官方模型列表对不上新的登录。本次没有写入任何文件，请重试",
                             "The Codex login changed during this operation, so the official model list no longer "
                             "matches it. Nothing was written; please try again");
}

// Stands in when no account manager is wired: every call fails.
class NoCodexAccounts : public CodexOAuthAccounts {
 public:
  json::value fetch_managed_codex_login(const std::string&) override { throw unavailable(); }
  CodexAdoption adopt_codex_live_credentials(const std::string&) override { throw unavailable(); }

 private:
  static AppError unavailable() {
    return AppError::message("Codex OAuth 账号管理不可用，无法写入绑定账号的供应商");
  }
};

}  // namespace

CodexCredentialsStore codex_credentials_store(std::string_view config_text) {
  if (config_text.find("cli_auth_credentials_store") == std::string_view::npos) return CodexCredentialsStore::File;
  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(config_text);
  } catch (const formats::TomlParseFailure&) {
    return CodexCredentialsStore::Unknown;
  }
  const formats::TomlItem* item = doc.root().get("cli_auth_credentials_store");
  const formats::TomlValue* value = item ? item->as_value() : nullptr;
  const std::string* s = value ? value->as_string() : nullptr;
  if (!s || *s == "file") return CodexCredentialsStore::File;
  if (*s == "keyring") return CodexCredentialsStore::Keyring;
  if (*s == "auto") return CodexCredentialsStore::Auto;
  if (*s == "ephemeral") return CodexCredentialsStore::Ephemeral;
  return CodexCredentialsStore::Unknown;
}

CodexLoginSide codex_login_side(std::string_view op, const CodexDirectWrite& write, const CodexDirectPlan& plan,
                                const CodexWriteSettings& settings, std::int64_t now, bool warn_unreadable) {
  CodexLoginSide side;
  try {
    side.auth_raw_ = fs::read_file_if_exists(tools::get_codex_auth_path());
    if (side.auth_raw_) side.current_ = json::try_parse(*side.auth_raw_);
  } catch (const AppError& e) {
    if (warn_unreadable) spdlog::warn("读取 Codex auth.json 失败，这次不改动它: {}", e.what());
    side.auth_unreadable_ = true;
  }
  if (side.current_) {
    side.managed_ = (plan.managed_ && tools::codex_is_managed_oauth_live(*side.current_, plan.managed_->account_id_)) ||
                    (plan.adopted_ && tools::codex_is_managed_oauth_live(*side.current_, plan.adopted_->account_id_));
  }
  side.stash_ = tools::codex_login_stash_load(paths::app_data_dir(), write.seed_logins_, side.current_);

  tools::CodexLoginTransitionInput input;
  input.stash_ = side.stash_.stash_;
  input.action_ = stash_action(op, write, settings);
  input.api_keys_ = write.api_keys_;
  input.current_ = side.current_;
  input.managed_ = side.managed_;
  input.installs_ = write.outgoing_login_;
  input.now_ = now;
  side.transition_ = tools::codex_login_stash_transition(input);

  try {
    if (auto text = fs::read_file_if_exists(tools::get_codex_config_path())) side.config_text_ = text::to_valid_utf8(*text);
  } catch (const AppError&) {
    side.config_text_.clear();
  }
  side.store_ = codex_credentials_store(side.config_text_);
  return side;
}

std::optional<json::value> codex_login_after_switch(const CodexLoginSide& side, const CodexKeyringLogin& keyring) {
  auto file_rule = [&]() -> std::optional<json::value> {
    if (const json::value* written = std::get_if<json::value>(&side.transition_.auth_)) return *written;
    if (std::holds_alternative<CodexAuthLeave>(side.transition_.auth_)) return side.current_;
    return std::nullopt;
  };
  switch (side.store_) {
    case CodexCredentialsStore::File:
      return file_rule();
    case CodexCredentialsStore::Keyring:
      if (keyring.kind_ == CodexKeyringLogin::Kind::Login) return keyring.login_;
      return std::nullopt;
    case CodexCredentialsStore::Auto:
      if (keyring.kind_ == CodexKeyringLogin::Kind::Login) return keyring.login_;
      if (keyring.kind_ == CodexKeyringLogin::Kind::NoLogin) return file_rule();
      return std::nullopt;
    case CodexCredentialsStore::Ephemeral:
    case CodexCredentialsStore::Unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> switch_codex_direct(const database::Database& db, std::string_view op,
                                             const CodexDirectWrite& write, const CodexDirectPlan& plan,
                                             const mode::PendingTarget& commit, const CodexWriteSettings& settings,
                                             const CodexConfigHook& hook) {
  // 1. The live state, with an unfinished earlier operation settled.
  const mode::AppLiveContext context = mode::load_app_live_state(db, "codex");

  // 2. The adopted account's live login must still be the one adopted.
  if (plan.adopted_) tools::codex_check_adopted_live_auth(plan.adopted_->result_.refresh_token_, plan.adopted_->account_id_);

  // 3.-8. The login side.
  const CodexLoginSide side = codex_login_side(op, write, plan, settings, unix_now(), true);
  const tools::CodexLoginTransition& transition = side.transition_;

  // 9. The official model list was computed for one login: it must still be the one Codex will use.
  if (write.expected_identity_) {
    std::optional<json::value> login = codex_login_after_switch(side, plan.keyring_);
    std::optional<std::string> identity =
        login ? tools::codex_official_models_login_identity(*login) : std::optional<std::string>();
    if (!identity || *identity != *write.expected_identity_) throw official_models_login_changed();
  }

  // 10. An unparsable stash is never overwritten.
  const sfs::path stash_path = tools::codex_login_stash_path();
  if (side.stash_.parse_error_ && transition.stash_) {
    throw AppError::localized(
        "codex.login_stash_unreadable",
        fmt::format("Codex 登录暂存 {} 无法解析（{}）。这次切换要把 auth.json 里的登录存进去，照写会覆盖暂存里原有的登录。"
                    "请修复或移走这个文件后重试。本次没有写入任何文件",
                    stash_path.string(), *side.stash_.parse_error_),
        fmt::format("The Codex login stash {} cannot be parsed ({}). This switch needs to save the login from "
                    "auth.json into it, and writing it would overwrite the logins it already holds. Repair or "
                    "move the file away and try again. Nothing was written",
                    stash_path.string(), *side.stash_.parse_error_));
  }

  // 11. Whether the official login stays usable.
  bool usable = false;
  switch (side.store_) {
    case CodexCredentialsStore::File:
      usable = transition.usable_login_;
      break;
    case CodexCredentialsStore::Ephemeral:
      usable = false;
      break;
    default:
      usable = write.login_kind_ != CodexLoginKind::NonOfficial || op == "detach" ||
               settings.preserve_official_auth_on_switch_;
  }

  // 12. The config.toml projection.
  tools::CodexLivePlan projection = write.projection_;
  if (write.openai_route_ && usable) {
    projection.route = tools::CodexLiveRoute{};
    projection.route.kind = tools::CodexLiveRoute::Kind::BaseUrl;
    projection.route.url = *write.openai_route_;
    projection.route.as_custom = false;
  } else if (write.requires_openai_auth_mode_ <= 1 && projection.route.kind == tools::CodexLiveRoute::Kind::Custom &&
             projection.route.table) {
    projection.route.table->set("requires_openai_auth", formats::TomlItem(formats::TomlValue::boolean(usable)));
  }

  std::vector<live::LiveFileEdit> edits;
  const std::optional<std::string> auth_digest = hashing::sha256_hex_opt(side.auth_raw_);

  // 13. auth.json.
  if (!side.auth_unreadable_) {
    if (const json::value* value = std::get_if<json::value>(&transition.auth_)) {
      edits.push_back(guarded_edit(tools::get_codex_auth_path(), true, auth_digest, tools::canonical_json_text(*value)));
    } else if (std::holds_alternative<CodexAuthNoLogin>(transition.auth_)) {
      edits.push_back(guarded_edit(tools::get_codex_auth_path(), true, auth_digest, std::nullopt));
    }
  }

  // 14. The managed-account marker.
  const sfs::path marker_path = tools::codex_managed_marker_path();
  std::optional<std::string> marker_raw;
  try {
    marker_raw = fs::read_file_if_exists(marker_path);
  } catch (const AppError&) {
    std::error_code ec;
    (void)sfs::status(marker_path, ec);
    throw formats::LivePatchError::io(marker_path.string(), ec ? ec : std::make_error_code(std::errc::io_error))
        .into_app_error();
  }
  const bool adopted_in_play = plan.adopted_ && plan.adopted_->result_.adopted_;
  const json::value* written = std::get_if<json::value>(&transition.auth_);
  std::optional<live::LiveFileEdit> marker_edit;
  if (plan.managed_ && written && *written == plan.managed_->login_) {
    if (std::optional<std::string> text = tools::codex_managed_marker_for(plan.managed_->account_id_, *written)) {
      marker_edit = guarded_edit(marker_path, true, hashing::sha256_hex_opt(marker_raw), std::move(text));
    }
  } else if (marker_raw) {
    const bool drop = side.managed_ ? (std::holds_alternative<CodexAuthNoLogin>(transition.auth_) || adopted_in_play)
                                    : adopted_in_play;
    if (drop) marker_edit = guarded_edit(marker_path, true, hashing::sha256_hex_opt(marker_raw), std::nullopt);
  }

  // 15. The stash, when the transition changed it.
  std::optional<live::LiveFileEdit> stash_edit;
  if (transition.stash_) {
    std::string text;
    try {
      text = tools::codex_login_stash_text(*transition.stash_);
    } catch (const std::exception& e) {
      throw AppError::message(fmt::format("序列化 Codex 登录暂存失败: {}", e.what()));
    }
    stash_edit = guarded_edit(stash_path, true, hashing::sha256_hex_opt(side.stash_.raw_), std::move(text));
  }

  // 16. One journaled operation.
  live::LiveFileEdit config;
  config.path_ = tools::get_codex_config_path();
  config.private_ = true;
  config.edit_ = [projection, hook](const sfs::path& file, const std::optional<std::string>& current) {
    std::optional<std::string> base = hook ? hook(file, current) : current;
    return std::optional<std::string>(tools::render_codex_live_plan(projection, file, base));
  };
  edits.push_back(std::move(config));
  if (write.catalog_text_) {
    live::LiveFileEdit catalog;
    catalog.path_ = tools::get_codex_config_dir() / tools::CODEX_MANAGED_MODEL_CATALOG_FILE;
    catalog.private_ = false;
    catalog.edit_ = [text = *write.catalog_text_](const sfs::path&, const std::optional<std::string>&) {
      return std::optional<std::string>(text);
    };
    edits.push_back(std::move(catalog));
  }
  if (marker_edit) edits.push_back(std::move(*marker_edit));
  if (stash_edit) edits.push_back(std::move(*stash_edit));

  std::vector<std::string> written_files = context.execute(op, edits, commit);

  // 17. Running Codex clients compare their start with these generations; a failure is only logged.
  try {
    record_codex_client_generations(paths::app_data_dir());
  } catch (const std::exception& e) {
    spdlog::warn("记录 Codex 客户端状态的变化失败: {}", e.what());
  }
  return written_files;
}

std::vector<std::string> codex_apply_provider_live(const database::Database& db, CodexOAuthAccounts* accounts,
                                                   const model::Provider* outgoing, const model::Provider& target,
                                                   std::optional<std::string_view> switch_id) {
  NoCodexAccounts none;
  CodexWriteTarget write_target;
  write_target.provider_ = target;
  const CodexDirectPlan plan = codex_direct_plan_for_provider(accounts ? *accounts : none, outgoing, write_target);
  CodexWriteSettings settings = codex_write_settings();
  settings.local_proxy_v1_url_ = local_proxy_v1_url(db);
  const CodexDirectWrite write = write_codex_direct(db, outgoing, write_target, plan, settings);
  mode::PendingTarget commit;
  if (switch_id) commit.pointer_ = std::string(*switch_id);
  return switch_codex_direct(db, switch_id ? "switch" : "apply", write, plan, commit, settings);
}

void apply_codex_edit(const database::Database& db, CodexOAuthAccounts& accounts, const CodexConfigHook& hook,
                      const model::Provider* edited, const model::Provider* outgoing, bool switches) {
  if (edited) {
    CodexWriteTarget write_target;
    write_target.provider_ = *edited;
    const CodexDirectPlan plan = codex_direct_plan_for_provider(accounts, outgoing, write_target);
    CodexWriteSettings settings = codex_write_settings();
    settings.local_proxy_v1_url_ = local_proxy_v1_url(db);
    const CodexDirectWrite write = write_codex_direct(db, outgoing, write_target, plan, settings);
    mode::PendingTarget commit;
    if (switches) commit.pointer_ = edited->id_;
    (void)switch_codex_direct(db, switches ? "switch" : "apply", write, plan, commit, settings, hook);
    return;
  }
  if (!hook) return;
  const mode::AppLiveContext context = mode::load_app_live_state(db, "codex");
  live::LiveFileEdit config;
  config.path_ = tools::get_codex_config_path();
  config.private_ = true;
  config.edit_ = hook;
  (void)context.execute("apply", {config}, mode::PendingTarget{});
}

namespace {

class HolderKeyring : public CodexOfficialModelsSource {
 public:
  CodexKeyringLogin read_codex_keyring_login() override { return direct::read_codex_keyring_login(); }
};

bool reads_keyring(CodexCredentialsStore store) {
  return store == CodexCredentialsStore::Keyring || store == CodexCredentialsStore::Auto;
}

}  // namespace

CodexOfficialModelsSource& codex_official_models_source() {
  static HolderKeyring holder;
  return holder;
}

std::optional<json::value> codex_direct_login_preview(const database::Database& db, const model::Provider* outgoing,
                                                      const CodexWriteTarget& target, const CodexDirectPlan& plan,
                                                      const CodexWriteSettings& settings,
                                                      CodexOfficialModelsSource& official_models) {
  const CodexDirectWrite write = write_codex_direct(db, outgoing, target, plan, settings);
  const CodexLoginSide side = codex_login_side("switch", write, plan, settings, unix_now(), false);
  CodexKeyringLogin keyring = plan.keyring_;
  if (keyring.kind_ == CodexKeyringLogin::Kind::NotRead && reads_keyring(side.store_)) {
    try {
      keyring = official_models.read_codex_keyring_login();
    } catch (const std::exception& e) {
      spdlog::warn("读取 Codex 钥匙串登录失败，按没有登录处理: {}", e.what());
      keyring = CodexKeyringLogin{CodexKeyringLogin::Kind::NoLogin, {}};
    }
  }
  return codex_login_after_switch(side, keyring);
}

std::optional<std::string> codex_direct_preview(const database::Database& db, const model::Provider* outgoing,
                                                const CodexWriteTarget& target, const CodexDirectPlan& plan,
                                                const CodexWriteSettings& settings,
                                                CodexOfficialModelsSource& official_models) {
  std::optional<json::value> login = codex_direct_login_preview(db, outgoing, target, plan, settings, official_models);
  return login ? tools::codex_official_models_login_identity(*login) : std::nullopt;
}

void codex_prepare_official_models(const database::Database& db, const model::Provider* outgoing,
                                   const CodexWriteTarget& target, CodexDirectPlan& plan,
                                   const CodexWriteSettings& settings, CodexOfficialModelsSource& official_models) {
  const model::Provider* provider = target.provider_ ? &*target.provider_ : nullptr;
  if (!target.routed() || !provider || !(provider->is_official() || tools::is_codex_official_auth(*provider))) return;
  if (std::none_of(target.stack_members_.begin(), target.stack_members_.end(),
                   [&](const CodexStackMember& m) { return m.provider_.id_ != provider->id_; }))
    return;

  std::string config_text;
  try {
    config_text = text::to_valid_utf8(fs::read_file_if_exists(tools::get_codex_config_path()).value_or(""));
  } catch (const AppError&) {
  }
  const bool keyring_read = reads_keyring(codex_credentials_store(config_text));
  if (keyring_read) plan.keyring_ = official_models.read_codex_keyring_login();

  const std::optional<json::value> login =
      codex_direct_login_preview(db, outgoing, target, plan, settings, official_models);
  std::variant<OfficialLogin, OfficialUnavailableReason> input = OfficialUnavailableReason::NoLogin;
  if (login) input = tools::official_login_from_auth(*login, static_cast<std::int64_t>(official_models_catalog()->now_secs()));
  const std::function<ResolvedModelList()> load = [&input] { return resolve_codex_model_list(input); };
  ResolvedModelList resolved = load_codex_official_models_blocking(load);

  CodexOfficialModels& models = plan.official_models_;
  switch (resolved.kind) {
    case ResolvedModelList::Kind::Official:
      models.kind_ = CodexOfficialModels::Kind::ForLogin;
      models.identity_ = resolved.login_key;
      break;
    case ResolvedModelList::Kind::Builtin:
      models.kind_ = CodexOfficialModels::Kind::WithoutLogin;
      break;
    case ResolvedModelList::Kind::Unavailable:
      models.kind_ = CodexOfficialModels::Kind::Unavailable;
      break;
  }
  models.models_.assign(resolved.models.begin(), resolved.models.end());
  if (keyring_read) plan.keyring_ = official_models.read_codex_keyring_login();
}

std::string local_proxy_v1_url(const database::Database& db) {
  const auto [host, port] = database::ProxyConfigTable(db).get_proxy_listen_addr();
  return services::proxy::proxy_base_url(host, port) + "/v1";
}

void rewrite_codex_clients(const database::Database& db) {
  if (!mode::is_routed(model::AppType::Codex, mode::current_mode_for_app(model::AppType::Codex))) return;
  const std::optional<std::string> route = mode::route_provider_id(db, model::AppType::Codex);
  if (!route) return;
  std::optional<model::Provider> provider = mode::load_app_provider(db, model::AppType::Codex, *route);
  if (!provider) return;
  const LiveStackMembers members =
      resolve_live_stack_members(db, "codex", mode::read_app_stack_state(model::AppType::Codex), *provider);
  if (members.error_) throw AppError::message(*members.error_);
  CodexWriteTarget target;
  target.provider_ = *provider;
  for (const mode::StackMemberView& member : members.members_)
    if (!member.is_default_) target.stack_members_.push_back({member.provider_, member.key_});
  if (target.stack_members_.empty()) return;

  CodexWriteSettings settings = codex_write_settings();
  settings.local_proxy_v1_url_ = local_proxy_v1_url(db);
  target.proxy_url_ = settings.local_proxy_v1_url_;
  NoCodexAccounts none;
  CodexDirectPlan plan = codex_direct_plan_for_provider(none, &*provider, target);
  codex_prepare_official_models(db, &*provider, target, plan, settings, codex_official_models_source());
  const CodexDirectWrite write = write_codex_direct(db, &*provider, target, plan, settings);
  (void)switch_codex_direct(db, "attach", write, plan, mode::PendingTarget{}, settings);
}

}  // namespace vellmar::services::direct
