// Journaled live operations: the one way the program changes a tool's own configuration files.
//
// An operation plans every file edit on the files as they are, stages the new contents beside the files,
// records a write-ahead intent in live-state.json, replaces the files one by one (re-planning a file that
// someone else changed meanwhile), publishes its target and only then clears the intent. A run that dies
// half-way leaves the intent; `recover_pending_operation` finishes it from the files themselves (rolls it
// forward once publishing had begun, drops it otherwise) and never overwrites a file someone else changed.
//
// Operations of one application are serialised by the per-application operation lock (`lock_app_operation`);
// those of different applications run side by side and share only the live-state lock, which each of them
// takes for every single read or save of the intent and never across a file write.
//
// Lock order, outermost first: the application's switch lock (mode/switch_lock.h), then its operation lock,
// then the live-state lock.
//
// Staged copies, intents and first-write backups hold the tools' credentials: they are owner-only files.
#pragma once

#include "live/live_file_edit.h"
#include "mode/state.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

// ---- the per-application operation lock ----

// Proof that the caller holds the operation lock of one application; releasing it (destruction) frees the
// application and wakes every waiter. Move-only.
class AppOperationGuard {
 public:
  AppOperationGuard(AppOperationGuard&& other) noexcept;
  AppOperationGuard& operator=(AppOperationGuard&& other) noexcept;
  AppOperationGuard(const AppOperationGuard&) = delete;
  AppOperationGuard& operator=(const AppOperationGuard&) = delete;
  ~AppOperationGuard();

  const std::string& app_id() const { return app_id_; }

 private:
  friend AppOperationGuard lock_app_operation(std::string_view app_id);
  explicit AppOperationGuard(std::string app_id) : app_id_(std::move(app_id)) {}
  void release() noexcept;

  std::string app_id_;
  bool held_ = false;
};

// Waits, blocking the thread without a time limit, while another guard holds `app_id`, then takes it.
// Never fails. Call it from threads that may block, not from async tasks.
AppOperationGuard lock_app_operation(std::string_view app_id);

// ---- file plans ----

// One requested edit of a live file (live/live_file_edit.h).
using live::LiveFileEdit;

// An edit applied to the file as it is now. Digests are lower-case hex SHA-256; none: no file.
struct FilePlan {
  std::filesystem::path path_;
  bool private_ = false;
  std::optional<std::string> pre_digest_;
  std::optional<std::string> current_;
  std::optional<std::string> planned_digest_;
  std::optional<std::string> planned_;

  // Both digests absent, or equal.
  bool is_unchanged() const { return pre_digest_ == planned_digest_; }
};

// Runs the edit on `current`. Throws the edit's formats::LivePatchError.
FilePlan plan_live_edit(const LiveFileEdit& edit, const std::optional<std::string>& current);
// The same on the file as read now (fs::read_file_if_exists); a read failure is its AppError.
FilePlan plan_live_edit(const LiveFileEdit& edit);

// Writes the planned content to a temporary file beside the live file (owner-only when the plan is
// private, flushed) and gives its path, the staged copy; none when the plan removes the file. Throws AppError.
std::optional<std::filesystem::path> stage_planned_content(const FilePlan& plan);

// ---- operations ----

// What an operation publishes once its files are in place; throws AppError.
using PublishStep = std::function<void(const PendingTarget&)>;

enum class RecoveryKind { Discarded, RolledForward, RolledForwardExcept, Abandoned };

// The result of finishing an earlier intent. `paths_`: for RolledForwardExcept the files left as they were,
// for Abandoned the files changed elsewhere.
struct RecoveryOutcome {
  RecoveryKind kind_;
  std::vector<std::string> paths_;

  bool operator==(const RecoveryOutcome&) const = default;
  // "Discarded", "RolledForward", `RolledForwardExcept { paths: ["/a", "/b"] }`, `Abandoned { paths: [...] }`.
  std::string debug_text() const;
};

// The debug form of a list of paths: ["/a", "/b"].
std::string debug_path_list(const std::vector<std::string>& paths);

// Finishes the application's earlier intent, if any; nullopt when there is none. Throws AppError, the
// intent then kept.
//
// An application whose entry could not be read (state.h, "unreadable") is not settled: what was in flight
// is unknown. Its recovery fails with a message naming the copy aside and, having said so, clears the
// mark, so that the next attempt (which re-plans every file from what is on disk) goes on. Writing its
// mode record (`apply_pending_target` with a "state") clears the mark too.
std::optional<RecoveryOutcome> recover_pending_operation(const std::filesystem::path& dir, const AppOperationGuard& guard,
                                                         const PublishStep& publish);

// Recovery before a new write: when it rolled an earlier operation forward the state the caller planned
// from has changed, so it fails with the localized "live.recovered_before_write" (the next call goes on).
void recover_before_write(const std::filesystem::path& dir, const AppOperationGuard& guard, const PublishStep& publish);

// Removes every staged copy of `pending` (failures ignored), then clears the application's intent (a failure
// is logged, not thrown).
void discard_pending_operation(const std::filesystem::path& dir, const AppOperationGuard& guard, const Pending& pending);

struct LiveOperationReport {
  std::optional<RecoveryOutcome> recovery_;  // of the recovery run first; none: nothing to do
  std::vector<std::string> written_;          // replaced or removed files, in order
};

// Runs one journaled operation named `op` for the guard's application. Throws AppError (an edit's
// LivePatchError turned into its AppError).
LiveOperationReport execute_live_operation(const std::filesystem::path& dir, const AppOperationGuard& guard,
                                           std::string_view op, const std::vector<LiveFileEdit>& edits,
                                           const PendingTarget& target, const PublishStep& publish);

// The start-up step: recovers every application with an intent in
// paths::app_data_dir(), publishing through `publish_live_target`, and logs each result. Never fails.
void restore_pending_live_operations(const database::Database& db);

// A Claude Desktop operation: takes the "claude-desktop" operation lock, runs the operation in `dir` with
// the caller's publish step and releases the lock on every path.
LiveOperationReport run_claude_desktop_live_operation(const std::filesystem::path& dir, std::string_view op,
                                                      const std::vector<LiveFileEdit>& edits,
                                                      const PendingTarget& target, const PublishStep& publish);

// ---- crash tests ----

// Called at named points of an operation and a recovery ("intent-saved", "published-flag",
// "before-replace:<k>", "after-replace:<k>", "before-publish", "after-publish", "recover:after-replace:<k>")
// so that a test can end the process there. Unset in the program; set it only in tests.
using LiveOperationProbe = void (*)(std::string_view point);
void set_live_operation_probe(LiveOperationProbe probe);

}  // namespace vellmar::mode
