// The live-state file, "live-state.json" in home + ".vellmar": per application what its live configuration
// is meant to be (the mode record, what a direct back-end wrote, the stack settings) and the write-ahead
// intent of a live operation that has not finished.
//
// Every access works on the whole file and runs under one process-wide lock (`lock_live_state`), so that
// a read-modify-write of one application's entry never interleaves with another. Nothing is cached: each
// access sees the file as last saved.
//
// The file is pretty-printed with two-space indentation and no final newline. Records that keep unknown
// keys write them back after their known keys, in the order they were read.
#pragma once

#include "model/app_type.h"
#include "core/json.h"
#include "model/record.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::mode {

enum class Mode { Direct, Proxy };
VELLMAR_ENUM(Mode);

// The takeover made for an application: equal routed settings give equal keys. Unknown keys are dropped.
struct Contract {
  std::uint32_t version_ = 0;
  std::string key_;
  json::object exclusive_;  // written when not empty

  bool operator==(const Contract&) const = default;
};
VELLMAR_RECORD(Contract);

// An application's mode record, read and replaced as a unit. Where it stands as an object of its own
// (the "state" of a target) unknown keys are dropped.
struct ModeState {
  std::optional<Mode> mode_;
  bool attached_ = false;  // written only when true
  std::optional<std::string> proxy_route_;
  std::optional<Contract> contract_;

  bool operator==(const ModeState&) const = default;
};
VELLMAR_RECORD(ModeState);

// What a direct back-end recorded as written into the tool's files. Keeps unknown keys.
struct Written {
  std::vector<std::string> tables_;
  json::object other_;

  bool operator==(const Written&) const = default;
};
VELLMAR_RECORD(Written);

// The stack-mode settings of an application. Keeps unknown keys.
struct StackState {
  bool enabled_ = false;
  std::vector<std::string> members_;            // provider ids, in the user's order
  std::map<std::string, std::string> keys_;     // member key -> provider id, in key order
  json::object other_;

  bool operator==(const StackState&) const = default;
  // Not enabled, no members, no keys, no unknown keys.
  bool is_empty() const { return *this == StackState{}; }
};
VELLMAR_RECORD(StackState);

// One file of an unfinished live operation. Unknown keys are dropped.
struct PendingFile {
  std::string path_;
  std::optional<std::string> pre_;      // SHA-256 hex of the content when planned; none: no file
  std::optional<std::string> planned_;  // SHA-256 hex of the content written; none: the file is removed
  std::optional<std::string> staged_;   // the staged copy beside the live file

  bool operator==(const PendingFile&) const = default;
};
VELLMAR_RECORD(PendingFile);

// What an operation publishes once its files are in place. Keeps unknown keys.
struct PendingTarget {
  std::optional<std::string> pointer_;  // the provider to make current
  std::optional<ModeState> state_;
  std::optional<Written> written_;
  std::optional<StackState> stack_;
  json::object other_;

  bool operator==(const PendingTarget&) const = default;
};
VELLMAR_RECORD(PendingTarget);

// The write-ahead intent of one live operation. Unknown keys are dropped.
struct Pending {
  std::string op_;
  std::vector<PendingFile> files_;
  PendingTarget target_;
  bool published_ = false;  // publishing of files has begun

  bool operator==(const Pending&) const = default;
};
VELLMAR_RECORD(Pending);

// The entry of one application. Keeps unknown keys.
struct AppLiveState {
  std::optional<Mode> mode_;
  bool attached_ = false;
  std::optional<std::string> proxy_route_;
  std::optional<Contract> contract_;
  std::optional<Written> written_;
  std::optional<Pending> pending_;
  StackState stack_;  // written when not empty
  json::object other_;

  bool operator==(const AppLiveState&) const = default;

  ModeState mode_state() const { return {mode_, attached_, proxy_route_, contract_}; }
  void set_mode_state(ModeState state);
  bool is_empty() const { return *this == AppLiveState{}; }
};
VELLMAR_RECORD(AppLiveState);

// The whole file. Keeps unknown keys.
struct LiveState {
  std::uint32_t version_ = 1;                  // written back as read
  std::map<std::string, AppLiveState> apps_;   // by application id, in ascending byte order
  json::object other_;

  bool operator==(const LiveState&) const = default;
};
VELLMAR_RECORD(LiveState);

// ---- the file ----

// dir + "live-state.json"
std::filesystem::path live_state_path(const std::filesystem::path& dir);

// The process-wide live-state lock. Hold it around `load_live_state` and `save_live_state`.
[[nodiscard]] std::unique_lock<std::mutex> lock_live_state();

// Reads the file; the caller holds the live-state lock. A missing file is a fresh state. A file that
// cannot be parsed is moved aside to "live-state.json.corrupt-<UTC %Y%m%dT%H%M%SZ>" with a warning and a
// fresh state is used. Throws AppError (Io, with the path) when the file cannot be read or moved aside.
LiveState load_live_state(const std::filesystem::path& dir);

// Replaces the file atomically with owner-only permissions; the caller holds the live-state lock. The
// directory is created when missing.
void save_live_state(const LiveState& state, const std::filesystem::path& dir);

// The file's text for a state.
std::string live_state_text(const LiveState& state);

// ---- reads, each under the lock ----

// A copy of the application's stack settings; empty when it has no entry.
StackState read_stack_state(const std::filesystem::path& dir, std::string_view app_id);
// The proxy's read of the stack settings: takes the lock and loads the application's `StackState`.
inline StackState load_live_state_locked(const std::filesystem::path& dir, std::string_view app_id) {
  return read_stack_state(dir, app_id);
}
// A copy of the application's unfinished intent, if any.
std::optional<Pending> read_live_operation_state(const std::filesystem::path& dir, std::string_view app_id);
// A copy of the application's "written" record, if any.
std::optional<Written> read_written_record(const std::filesystem::path& dir, std::string_view app_id);
// The ids of every entry that holds an intent, in ascending order.
std::vector<std::string> list_apps_with_pending(const std::filesystem::path& dir);

// One application's mode as the proxy's readers need it: the stored mode record and whether stack mode
// is on (the application can stack, its mode is proxy and its stack is enabled).
struct AppModeState {
  ModeState state_;
  bool stack_mode_ = false;

  bool operator==(const AppModeState&) const = default;
};

// The application's mode from the live-state file, read under the lock; none when it has no entry.
std::optional<AppModeState> load_app_mode_state(const std::filesystem::path& dir, model::AppType app);

}  // namespace vellmar::mode
