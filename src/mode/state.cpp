#include "mode/state.h"

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/json_file.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <utility>

namespace vellmar::mode {

namespace sfs = std::filesystem;

VELLMAR_ENUM_DEF(Mode, "Mode", "direct", "proxy")

VELLMAR_RECORD_DEF(Contract, "Contract",
                   field<&Contract::version_>("version"),
                   field<&Contract::key_>("key"),
                   field<&Contract::exclusive_>("exclusive").defaulted().omit_if_empty())

VELLMAR_RECORD_DEF(ModeState, "ModeState",
                   field<&ModeState::mode_>("mode"),
                   field<&ModeState::attached_>("attached").defaulted().omit_if_false(),
                   field<&ModeState::proxy_route_>("proxy_route"),
                   field<&ModeState::contract_>("contract"))

VELLMAR_RECORD_DEF(Written, "Written",
                   field<&Written::tables_>("tables").defaulted().omit_if_empty(),
                   field<&Written::other_>("").catch_all())

VELLMAR_RECORD_DEF(StackState, "StackState",
                   field<&StackState::enabled_>("enabled").defaulted().omit_if_false(),
                   field<&StackState::members_>("members").defaulted().omit_if_empty(),
                   field<&StackState::keys_>("keys").defaulted().omit_if_empty(),
                   field<&StackState::other_>("").catch_all())

VELLMAR_RECORD_DEF(PendingFile, "PendingFile",
                   field<&PendingFile::path_>("path"),
                   field<&PendingFile::pre_>("pre").null_if_none(),
                   field<&PendingFile::planned_>("planned").null_if_none(),
                   field<&PendingFile::staged_>("staged").null_if_none())

VELLMAR_RECORD_DEF(PendingTarget, "PendingTarget",
                   field<&PendingTarget::pointer_>("pointer"),
                   field<&PendingTarget::state_>("state"),
                   field<&PendingTarget::written_>("written"),
                   field<&PendingTarget::stack_>("stack"),
                   field<&PendingTarget::other_>("").catch_all())

VELLMAR_RECORD_DEF(Pending, "Pending",
                   field<&Pending::op_>("op"),
                   field<&Pending::files_>("files"),
                   field<&Pending::target_>("target").defaulted(),
                   field<&Pending::published_>("published").defaulted().omit_if_false())

VELLMAR_RECORD_DEF(AppLiveState, "AppLiveState",
                   field<&AppLiveState::mode_>("mode"),
                   field<&AppLiveState::attached_>("attached").defaulted().omit_if_false(),
                   field<&AppLiveState::proxy_route_>("proxy_route"),
                   field<&AppLiveState::contract_>("contract"),
                   field<&AppLiveState::written_>("written"),
                   field<&AppLiveState::pending_>("pending"),
                   field<&AppLiveState::stack_>("stack").defaulted().omit_if_default(),
                   field<&AppLiveState::other_>("").catch_all())

VELLMAR_RECORD_DEF(LiveState, "LiveState",
                   field<&LiveState::version_>("version").defaulted(),
                   field<&LiveState::apps_>("apps").defaulted(),
                   field<&LiveState::other_>("").catch_all())

void AppLiveState::set_mode_state(ModeState state) {
  mode_ = state.mode_;
  attached_ = state.attached_;
  proxy_route_ = std::move(state.proxy_route_);
  contract_ = std::move(state.contract_);
}

namespace {

std::mutex& live_state_mutex() {
  static std::mutex m;
  return m;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// The state of a file whose damage lies only in some application entries, without those entries, and
// the dropped ids with the reason; none when the damage lies elsewhere.
struct Salvaged {
  LiveState state_;
  std::vector<std::pair<std::string, std::string>> dropped_;
};

std::optional<Salvaged> salvage_entries(std::string_view text) {
  std::optional<json::value> doc = json::try_parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  json::object root = doc->as_object();
  json::value* apps = root.if_contains("apps");
  if (!apps || !apps->is_object()) return std::nullopt;
  Salvaged out;
  json::object kept;
  for (const auto& member : apps->as_object()) {
    try {
      (void)model::from_value<AppLiveState>(member.value());
      kept.emplace(member.key(), member.value());
    } catch (const model::DecodeError& e) {
      out.dropped_.emplace_back(std::string(member.key()), e.display());
    }
  }
  if (out.dropped_.empty()) return std::nullopt;
  *apps = std::move(kept);
  try {
    out.state_ = model::from_value<LiveState>(root);
  } catch (const model::DecodeError&) {
    return std::nullopt;
  }
  return out;
}

// `obj` without `key`, the other members in their order.
void erase_keeping_order(json::object& obj, std::string_view key) {
  if (!obj.contains(key)) return;
  json::object rest;
  for (const auto& member : obj)
    if (member.key() != key) rest.emplace(member.key(), member.value());
  obj = std::move(rest);
}

// Load, change one entry (created when missing), drop empty entries, save; all under the lock.
template <class Change>
void change_entry(const sfs::path& dir, std::string_view app_id, Change&& change) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  change(state.apps_[std::string(app_id)]);
  std::erase_if(state.apps_, [](const auto& kv) { return kv.second.is_empty(); });
  save_live_state(state, dir);
}

const AppLiveState* find_app(const LiveState& state, std::string_view app_id) {
  auto it = state.apps_.find(std::string(app_id));
  return it == state.apps_.end() ? nullptr : &it->second;
}

}  // namespace

sfs::path live_state_path(const sfs::path& dir) { return dir / std::string(json_file::live_state_file_name); }

std::unique_lock<std::mutex> lock_live_state() { return std::unique_lock<std::mutex>(live_state_mutex()); }

LiveState load_live_state(const sfs::path& dir) {
  sfs::path path = live_state_path(dir);
  std::optional<std::string> bytes = fs::read_file_if_exists(path);
  if (!bytes) return LiveState{};
  try {
    return model::from_text<LiveState>(*bytes);
  } catch (const model::DecodeError& e) {
    sfs::path corrupt = dir / (std::string(json_file::live_state_file_name) + ".corrupt-" + utc_stamp());
    if (std::optional<Salvaged> salvaged = salvage_entries(*bytes)) {
      // Only some entries are broken: keep the original aside, keep the rest of the file in place.
      fs::atomic_write(corrupt, *bytes, 0600);
      std::string copy_name = corrupt.filename().string();
      for (const auto& [id, reason] : salvaged->dropped_) {
        spdlog::warn("live-state.json 中 {} 的记录无法解析（{}），原文件已另存为 {}；该应用按直连处理，需重新设置一次模式，其余应用的记录保留",
                     id, reason, corrupt.string());
        AppLiveState placeholder;
        placeholder.other_[unreadable_entry_key] = copy_name;
        salvaged->state_.apps_[id] = std::move(placeholder);
      }
      save_live_state(salvaged->state_, dir);
      return std::move(salvaged->state_);
    }
    spdlog::warn("live-state.json 无法解析（{}），已移到 {} 并从空状态开始", e.display(), corrupt.string());
    std::error_code ec;
    sfs::rename(path, corrupt, ec);
    if (ec) throw AppError::io(path, ec);
    return LiveState{};
  }
}

std::optional<std::string> unreadable_entry_copy(const AppLiveState& entry) {
  const json::value* mark = entry.other_.if_contains(unreadable_entry_key);
  if (!mark) return std::nullopt;
  return mark->is_string() ? std::string(mark->get_string()) : std::string();
}

std::string live_state_text(const LiveState& state) { return model::to_pretty_text(state); }

void save_live_state(const LiveState& state, const sfs::path& dir) {
  json_file::save_live_state(dir, model::to_value(state));
}

void write_pending_intent(const sfs::path& dir, std::string_view app_id, const std::optional<Pending>& pending) {
  change_entry(dir, app_id, [&](AppLiveState& entry) { entry.pending_ = pending; });
}

void apply_pending_target(const sfs::path& dir, std::string_view app_id, const PendingTarget& target, bool& changed) {
  change_entry(dir, app_id, [&](AppLiveState& entry) {
    if (target.state_) {
      const ModeState& next = *target.state_;
      // The contract is not compared: a new takeover with the same mode, attachment and route is no change.
      if (next.mode_ != entry.mode_ || next.attached_ != entry.attached_ || next.proxy_route_ != entry.proxy_route_)
        changed = true;
      entry.set_mode_state(next);
      erase_keeping_order(entry.other_, unreadable_entry_key);
    }
    if (target.written_) entry.written_ = *target.written_;
    if (target.stack_) {
      if (target.stack_->enabled_ != entry.stack_.enabled_) changed = true;
      entry.stack_ = *target.stack_;
    }
  });
}

ModeState mode_state_of(const LiveState& state, std::string_view app_id) {
  const AppLiveState* entry = find_app(state, app_id);
  return entry ? entry->mode_state() : ModeState{};
}

ModeStates load_mode_states(const sfs::path& dir) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  ModeStates out;
  for (model::AppType app : model::all_app_types)
    out[static_cast<std::size_t>(app)] = mode_state_of(state, model::as_str(app));
  return out;
}

StackState read_stack_state(const sfs::path& dir, std::string_view app_id) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  const AppLiveState* entry = find_app(state, app_id);
  return entry ? entry->stack_ : StackState{};
}

std::optional<Pending> read_live_operation_state(const sfs::path& dir, std::string_view app_id) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  const AppLiveState* entry = find_app(state, app_id);
  return entry ? entry->pending_ : std::nullopt;
}

std::optional<Written> read_written_record(const sfs::path& dir, std::string_view app_id) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  const AppLiveState* entry = find_app(state, app_id);
  return entry ? entry->written_ : std::nullopt;
}

std::vector<std::string> list_apps_with_pending(const sfs::path& dir) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  std::vector<std::string> out;
  for (const auto& [id, entry] : state.apps_) {
    if (entry.pending_) out.push_back(id);
  }
  return out;
}

std::optional<AppModeState> load_app_mode_state(const sfs::path& dir, model::AppType app) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  const AppLiveState* entry = find_app(state, model::as_str(app));
  if (!entry) return std::nullopt;
  AppModeState out;
  out.state_ = entry->mode_state();
  out.stack_mode_ = model::app_capabilities(app).stack && entry->mode_ == Mode::Proxy && entry->stack_.enabled_;
  return out;
}

}  // namespace vellmar::mode
