#include "mode/state.h"

#include "core/error.h"
#include "core/json_file.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file; none when it does not exist. Throws AppError::Io with the path for any other failure.
std::optional<std::string> read_whole_file(const sfs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    int err = errno;
    if (err == ENOENT) return std::nullopt;
    throw AppError::io(path, std::error_code(err, std::generic_category()));
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
    bytes.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(file.get())) {
        int err = errno != 0 ? errno : EIO;
        throw AppError::io(path, std::error_code(err, std::generic_category()));
      }
      break;
    }
  }
  return bytes;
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
  std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes) return LiveState{};
  try {
    return model::from_text<LiveState>(*bytes);
  } catch (const model::DecodeError& e) {
    sfs::path corrupt = dir / (std::string(json_file::live_state_file_name) + ".corrupt-" + utc_stamp());
    spdlog::warn("live-state.json 无法解析（{}），已移到 {} 并从空状态开始", e.display(), corrupt.string());
    std::error_code ec;
    sfs::rename(path, corrupt, ec);
    if (ec) throw AppError::io(path, ec);
    return LiveState{};
  }
}

std::string live_state_text(const LiveState& state) { return model::to_pretty_text(state); }

void save_live_state(const LiveState& state, const sfs::path& dir) {
  json_file::save_live_state(dir, model::to_value(state));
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
