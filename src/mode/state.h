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

#include <array>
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

// Reads the file; the caller holds the live-state lock. A missing file is a fresh state. Throws AppError
// (Io, with the path) when the file cannot be read or set aside.
//
// A damaged file is set aside as "live-state.json.corrupt-<UTC %Y%m%dT%H%M%SZ>" with a warning. When the
// damage lies inside some application entries only (the text is JSON, its root and "apps" are objects and
// "version" reads), just those entries are dropped: the file keeps every other application's entry, the
// copy aside keeps the original, and each dropped application gets a placeholder entry that holds only
// the key "unreadable" (the copy's file name). Its mode then reads as direct, but it counts as unsettled:
// recovery of that application fails (see mode/operation.h) until its mode record is written again. The
// cleaned file is saved at once, so the warning comes once. Anything else damaged (not JSON, a root or
// "apps" that is not an object, a bad "version") moves the whole file aside and gives a fresh state.
LiveState load_live_state(const std::filesystem::path& dir);

// The key of the placeholder entry that stands for an application entry that could not be read.
inline constexpr std::string_view unreadable_entry_key = "unreadable";
// The file name of the copy aside that holds the application's unreadable entry; none for a normal entry.
std::optional<std::string> unreadable_entry_copy(const AppLiveState& entry);

// Replaces the file atomically with owner-only permissions; the caller holds the live-state lock. The
// directory is created when missing.
void save_live_state(const LiveState& state, const std::filesystem::path& dir);

// The file's text for a state.
std::string live_state_text(const LiveState& state);

// ---- changes, each a whole load, change and save under the lock; empty entries are dropped ----

// Replaces the application's intent by `pending`, or removes it when none is given.
void write_pending_intent(const std::filesystem::path& dir, std::string_view app_id,
                          const std::optional<Pending>& pending);

// Stores the target's "state", "written" and "stack" in the application's entry ("pointer" is left to the
// caller's publish step). Sets `changed` when the mode, the attachment, the route or the stack's
// enablement changed; never clears it. Storing a "state" also clears an unreadable-entry placeholder.
void apply_pending_target(const std::filesystem::path& dir, std::string_view app_id, const PendingTarget& target,
                          bool& changed);

// ---- reads, each under the lock ----

// The application's mode record in a loaded state; the empty record when it has no entry.
ModeState mode_state_of(const LiveState& state, std::string_view app_id);

// Every application's mode record from one load under the lock, indexed by `AppType`.
using ModeStates = std::array<ModeState, model::app_type_count>;
ModeStates load_mode_states(const std::filesystem::path& dir);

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
