#include "services/direct/claude_official_login.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "accounts/claude_account_dir_lookup.h"
#include "accounts/claude_location.h"
#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/provider.h"
#include "mode/operation.h"
#include "services/direct/claude_live.h"

namespace vellmar::services::direct {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view claude_official_auth_provider = "claude_official";

constexpr std::array<std::string_view, 7> claude_account_login_members = {
    "claudeAiOauth",   "organizationUuid", "trustedDeviceToken",
    "enterpriseGateway", "designOauth",    "trustedDeviceEnrolledAfterRefusalAtMs",
    "cloudSessionsOauth"};

// The account members of a login, for telling whether Claude Code changed the login meanwhile.
json::object claude_account_part(const json::value& login) {
  json::object out;
  if (const json::object* obj = login.if_object()) {
    for (const auto& m : *obj) {
      if (is_claude_account_login_member(m.key())) out[m.key()] = m.value();
    }
  }
  return out;
}

bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// AppError::what() is its display text.
std::string error_text(const std::exception& e) { return e.what(); }

// The stash directory of a parked login: its owner's SHA-256, first 16 hex characters.
sfs::path claude_login_stash_dir(const sfs::path& data_dir, std::string_view owner) {
  return data_dir / "claude-login-stash" / hashing::sha256_hex(owner).substr(0, 16) / "config";
}

// Claude Code's global configuration as kept in an account or stash directory.
std::optional<json::value> read_dir_global_config(const sfs::path& dir) {
  for (const char* name : {".claude.json", ".config.json"}) {
    std::optional<std::string> text = fs::read_file_if_exists(dir / name);
    if (!text) continue;
    std::optional<json::value> value = json::try_parse(*text);
    if (value && value->is_object()) return value;
  }
  return std::nullopt;
}

// A pending Claude operation that began publishing is rolled forward at the next load: its settings will land.
bool claude_write_will_roll_forward() {
  try {
    std::optional<mode::Pending> pending = mode::read_live_operation_state(paths::app_data_dir(), "claude");
    return pending && pending->published_;
  } catch (const std::exception& e) {
    spdlog::warn("[ClaudeAccount] 读取 Claude 的写入记录失败: {}", error_text(e));
    return false;
  }
}

}  // namespace

// ---- the default credentials file ----

ClaudeSwitchEnv default_claude_switch_env() { return ClaudeSwitchEnv{paths::get_home_dir(), paths::get_app_config_dir()}; }

bool is_claude_account_login_member(std::string_view key) {
  for (std::string_view m : claude_account_login_members) {
    if (m == key) return true;
  }
  return false;
}

std::optional<json::value> read_claude_snapshot(const ClaudeSwitchEnv& env) {
  const sfs::path path = env.credentials_path();
  std::optional<std::string> text = fs::read_file_if_exists(path);
  if (!text || text::trim(*text).empty()) return std::nullopt;
  std::optional<json::value> value = json::try_parse(*text);
  if (!value) {
    throw AppError::localized("claude.snapshot.unreadable", "Claude Code 的登录信息格式无法识别，没有做任何改动",
                              "Claude Code's sign-in data has an unrecognized format. Nothing was changed.");
  }
  return value;
}

void write_claude_snapshot(const ClaudeSwitchEnv& env, const json::value& login) {
  const sfs::path path = env.credentials_path();
  std::error_code ec;
  sfs::create_directories(path.parent_path(), ec);
  if (ec) throw AppError::io(path.parent_path(), ec);
  // A write keeps the mode of the file it replaces: narrow a wider one first, so the login never lands
  // readable by others.
  if (sfs::is_regular_file(path, ec)) sfs::permissions(path, sfs::perms::owner_read | sfs::perms::owner_write, ec);
  fs::atomic_write(path, json::to_pretty(login), 0600);
}

void delete_claude_snapshot(const ClaudeSwitchEnv& env) { fs::remove_file_if_exists(env.credentials_path()); }

void restore_default_claude_login(const ClaudeSwitchEnv& env, const json::value& login) {
  json::object machine;
  if (const json::object* obj = login.if_object()) {
    for (const auto& m : *obj) {
      if (!is_claude_account_login_member(m.key())) machine[m.key()] = m.value();
    }
  }
  if (machine.empty()) {
    delete_claude_snapshot(env);
  } else {
    write_claude_snapshot(env, machine);
  }
}

std::optional<std::int64_t> claude_refresh_expiry_ms(const json::value& login) {
  const json::object* obj = login.if_object();
  const json::value* oauth = obj ? obj->if_contains("claudeAiOauth") : nullptr;
  const json::object* oauth_obj = oauth ? oauth->if_object() : nullptr;
  const json::value* at = oauth_obj ? oauth_obj->if_contains("refreshTokenExpiresAt") : nullptr;
  if (!at || !at->is_number()) return std::nullopt;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t seconds_below = 100'000'000'000;
  if (at->is_uint64()) return at->get_uint64() > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(at->get_uint64());
  if (at->is_int64()) {
    const std::int64_t n = at->get_int64();
    if (n >= seconds_below) return n;
    if (n < min / 1000) return min;
    return n * 1000;
  }
  double v = at->get_double();
  if (std::isnan(v)) return std::nullopt;
  if (v < static_cast<double>(seconds_below)) v *= 1000.0;
  v = std::trunc(v);
  // 2^63 is the first double past the largest int64
  if (v >= 9223372036854775808.0) return max;
  if (v < -9223372036854775808.0) return min;
  return static_cast<std::int64_t>(v);
}

// ---- the switch around a settings write ----

std::optional<std::string> bound_claude_account(const model::Provider& provider) {
  if (!provider.is_official() || !provider.meta_) return std::nullopt;
  std::optional<std::string> id = provider.meta_->bound_account_id(claude_official_auth_provider);
  if (!id || id->empty()) return std::nullopt;
  return id;
}

bool is_claude_login_stash_dir(const sfs::path& data_dir, const sfs::path& path) {
  const sfs::path root = data_dir / "claude-login-stash";
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  if (p == path.end()) return false;
  const std::string id = p->string();
  if (id.size() != 16 || !is_lower_hex(id)) return false;
  if (++p == path.end() || p->string() != "config") return false;
  return ++p == path.end();
}

ClaudeOfficialLogin::ClaudeOfficialLogin(std::shared_ptr<ClaudeAccountSwitcher> switcher, ClaudeSwitchEnv env,
                                         std::function<std::optional<std::string>()> blocker)
    : switcher_(std::move(switcher)), env_(std::move(env)), blocker_(std::move(blocker)) {
  if (!blocker_) blocker_ = [] { return accounts::claude_account::claude_switch_block_reason(); };
}

std::optional<sfs::path> ClaudeOfficialLogin::find_account_dir(const std::string& account_id) const {
  return accounts::claude_account::find_claude_account_snapshot(env_.data_dir_, account_id);
}

ClaudeLoginSwitch ClaudeOfficialLogin::switch_login(const model::Provider& provider) const {
  if (blocker_()) return ClaudeLoginSwitchNone{};
  std::optional<std::string> account = bound_claude_account(provider);
  if (!account) return ClaudeLoginSwitchNone{};
  std::optional<sfs::path> dir = find_account_dir(*account);
  if (!dir) {
    spdlog::warn("[ClaudeAccount] 卡片绑定的账号不在这台电脑上，不切换登录");
    return ClaudeLoginSwitchNone{};
  }
  try {
    switcher_->sync_shared_layer(*dir);
  } catch (const std::exception& e) {
    spdlog::warn("[ClaudeAccount] 同步共享配置到账号目录失败: {}", error_text(e));
  }
  const ClaudeAccountSwitchOutcome outcome =
      switcher_->switch_account(*account, *dir, ClaudeAccountSwitchMode::Normal);
  switch (outcome.kind_) {
    case ClaudeAccountSwitchOutcome::Kind::FromEmpty: return ClaudeLoginSwitchFromEmpty{*account, *dir};
    case ClaudeAccountSwitchOutcome::Kind::Parked:
      return ClaudeLoginSwitchFromPrevious{outcome.parked_owner_, outcome.parked_dir_};
    case ClaudeAccountSwitchOutcome::Kind::AlreadyDefault:
    case ClaudeAccountSwitchOutcome::Kind::NotInstalled: break;
  }
  return ClaudeLoginSwitchNone{};
}

void ClaudeOfficialLogin::finish(const ClaudeLoginSwitch& done, bool write_ok) const {
  if (!write_ok && !std::holds_alternative<ClaudeLoginSwitchNone>(done) && !rollback(done)) return;
  try {
    switcher_->clear_switch_journal();
  } catch (const std::exception& e) {
    spdlog::warn("[ClaudeAccount] 清除登录切换记录失败: {}", error_text(e));
  }
}

void ClaudeOfficialLogin::return_login_to_account(const ClaudeLoginSwitchFromEmpty& done) const {
  switcher_->with_switch_lock([&] {
    switcher_->recover_switch();
    switcher_->with_claude_code_lock(false, [&] {
      std::optional<json::value> first = read_claude_snapshot(env_);
      if (!first || !accounts::claude_account::has_claude_refresh_token(*first)) return;
      if (accounts::claude_account::read_claude_login_snapshot(env_.home_) != done.account_id_) return;
      const sfs::path config_path = accounts::claude_account::claude_global_config_path(env_.home_);
      std::optional<json::value> config;
      if (std::optional<std::string> text = fs::read_file_if_exists(config_path)) config = json::try_parse(*text);
      switcher_->save_login_to_account_dir(done.account_dir_, *first,
                                           config && config->is_object() ? *config : json::value(json::object()));
      switcher_->with_claude_code_lock(true, [&] {
        std::optional<json::value> again = read_claude_snapshot(env_);
        if (!again || claude_account_part(*again) != claude_account_part(*first)) {
          throw AppError::localized("claude.snapshot.changed", "Claude Code 刚刚改动了登录信息，切换已取消，请再试一次",
                                    "Claude Code just changed its sign-in data, so the switch was canceled. Try again.");
        }
        restore_default_claude_login(env_, *again);
        switcher_->clear_global_account_identity();
        switcher_->record_refresh_expiry(done.account_id_, claude_refresh_expiry_ms(*again));
        spdlog::info("[ClaudeAccount] 已把登录移回账号目录，默认登录恢复为空");
      });
    });
  });
}

bool ClaudeOfficialLogin::rollback(const ClaudeLoginSwitch& done) const {
  if (claude_write_will_roll_forward()) {
    spdlog::info("[ClaudeAccount] 配置写入会前滚补完，登录保持切换后的账号");
    return true;
  }
  try {
    if (const auto* empty = std::get_if<ClaudeLoginSwitchFromEmpty>(&done)) {
      return_login_to_account(*empty);
    } else if (const auto* previous = std::get_if<ClaudeLoginSwitchFromPrevious>(&done)) {
      switcher_->switch_account(previous->previous_owner_, previous->previous_dir_, ClaudeAccountSwitchMode::Normal);
      if (is_claude_login_stash_dir(env_.data_dir_, previous->previous_dir_)) {
        try {
          switcher_->with_switch_lock([&] { switcher_->delete_login_stash(previous->previous_dir_); });
        } catch (const std::exception& e) {
          spdlog::warn("[ClaudeAccount] 换回后删除暂存的登录失败: {}", error_text(e));
        }
      }
    }
    return true;
  } catch (const std::exception& e) {
    spdlog::warn("[ClaudeAccount] 切换失败后换回原来的登录也失败，启动时再试: {}", error_text(e));
    return false;
  }
}

std::vector<std::string> ClaudeOfficialLogin::write_settings(const database::Database& db,
                                                             const model::Provider* provider,
                                                             std::string_view provider_id,
                                                             std::optional<formats::JsonPatch> patch,
                                                             std::string_view op) const {
  const ClaudeLoginSwitch done = provider ? switch_login(*provider) : ClaudeLoginSwitch{ClaudeLoginSwitchNone{}};
  std::vector<std::string> written;
  try {
    written = switch_claude_direct(db, op, std::move(patch), mode::PendingTarget{.pointer_ = std::string(provider_id)});
  } catch (...) {
    finish(done, false);
    throw;
  }
  finish(done, true);
  return written;
}

void ClaudeOfficialLogin::complete_at_startup(const database::Database& db) const {
  try {
    std::optional<ClaudeSwitchJournal> journal = switcher_->read_switch_journal();
    if (!journal) return;
    if (!journal->done_) {
      try {
        switcher_->with_switch_lock([&] { switcher_->recover_switch(); });
      } catch (const std::exception& e) {
        spdlog::warn("[ClaudeAccount] 补完上次的登录切换失败: {}", error_text(e));
        return;
      }
      journal = switcher_->read_switch_journal();
      if (!journal || !journal->done_) return;
    }

    std::optional<model::Provider> current;
    if (std::optional<std::string> id = database::get_effective_current_provider(db, model::AppType::Claude)) {
      current = database::ProviderTable(db).get_provider_by_id(*id, model::AppType::Claude);
    }
    if ((current && bound_claude_account(*current) == journal->target_account_) ||
        !switcher_->is_signed_in(journal->target_account_)) {
      switcher_->clear_switch_journal();
      return;
    }

    spdlog::info("[ClaudeAccount] 上次切换没来得及更新卡片，把登录换回原来的号");
    ClaudeLoginSwitch undo;
    if (!journal->previous_account_) {
      undo = ClaudeLoginSwitchFromEmpty{journal->target_account_, journal->target_dir_};
    } else if (std::optional<sfs::path> dir = find_account_dir(*journal->previous_account_)) {
      undo = ClaudeLoginSwitchFromPrevious{*journal->previous_account_, *dir};
    } else {
      const sfs::path stash = claude_login_stash_dir(env_.data_dir_, *journal->previous_account_);
      std::optional<json::value> config = read_dir_global_config(stash);
      std::optional<accounts::claude_account::ClaudeIdentity> identity =
          config ? accounts::claude_account::claude_identity_from_config(*config) : std::nullopt;
      if (!identity || identity->key != *journal->previous_account_) {
        switcher_->clear_switch_journal();
        return;
      }
      undo = ClaudeLoginSwitchFromPrevious{*journal->previous_account_, stash};
    }
    if (rollback(undo)) switcher_->clear_switch_journal();
  } catch (const std::exception& e) {
    spdlog::warn("[ClaudeAccount] 补完上次的登录切换失败: {}", error_text(e));
  }
}

void ClaudeOfficialLogin::refresh_relogged_account(const std::string& account_id, const sfs::path& dir) const {
  if (blocker_()) return;
  try {
    const ClaudeAccountSwitchOutcome outcome = switcher_->switch_account(account_id, dir, ClaudeAccountSwitchMode::Refresh);
    if (outcome.kind_ == ClaudeAccountSwitchOutcome::Kind::NotInstalled) return;
    switcher_->clear_switch_journal();
    spdlog::info("[ClaudeAccount] 重新登录的账号正在使用，已换上新登录");
  } catch (const std::exception& e) {
    spdlog::warn("[ClaudeAccount] 重新登录后换上新登录失败: {}", error_text(e));
  }
}

}  // namespace vellmar::services::direct
