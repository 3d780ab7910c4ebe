// One change to the DeepSeek Harness files as a short transaction over a fixed list of target files:
// a lock file beside every target (taken in path order, never waited for), a snapshot and the current
// text of every target, the plan's new texts computed before anything is written, atomic writes of the
// targets whose text changes, an optional commit step (the database change that goes with the files), and
// a restore of every written file when a later write or the commit step fails. The lock files follow
// DeepSeek Harness's own convention: "<file>.lock" holding the holder's process id and a newline.
// The files hold the MCP servers' env values: files created here are 0600 and missing folders 0700; an
// existing file keeps its mode.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace vellmar::tools {

inline constexpr const char* dsh_lock_busy_message = "DeepSeek Harness is saving its configuration; retry shortly";
// A lock file older than this is stale whoever holds it.
inline constexpr int dsh_lock_stale_seconds = 600;

// The owner of one taken lock file; dropping it deletes the file (a failure is ignored).
class DshFileLock {
 public:
  explicit DshFileLock(std::filesystem::path lock_path) : path_(std::move(lock_path)) {}
  DshFileLock(DshFileLock&& other) noexcept : path_(std::move(other.path_)), owned_(other.owned_) {
    other.owned_ = false;
  }
  DshFileLock& operator=(DshFileLock&&) = delete;
  DshFileLock(const DshFileLock&) = delete;
  DshFileLock& operator=(const DshFileLock&) = delete;
  ~DshFileLock();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = true;
};

// From the current texts (in target order; a missing file is empty) to the new texts, one per target.
using DshPlan = std::function<std::vector<std::string>(const std::vector<std::string>&)>;
// Runs after the writes, inside the transaction; its failure restores the written files.
using DshCommit = std::function<void()>;

// Throws AppError. A failed write or commit restores the written targets, last written first; a restore
// failure joins the error as "<error>; <restore error>". An exception that is not an AppError restores,
// logs a failed restore and goes on. The locks are released on every path.
void run_dsh_write_plan(const std::vector<std::filesystem::path>& targets, const DshPlan& plan,
                        const DshCommit& commit);

// Creates the target's parent directories and takes "<target>.lock", removing a stale lock (holder gone,
// or older than 600 seconds) once. A held lock is AppError Conflict with the busy message.
DshFileLock lock_dsh_file(const std::filesystem::path& target);
// Creates the lock file exclusively and writes the process id; an existing file is the busy Conflict.
DshFileLock create_dsh_lock_file(const std::filesystem::path& lock_path);

// Writes back the targets named by `written` (indices into `targets`), last first. Throws AppError Message
// "restoring DeepSeek Harness configuration failed: ..." listing every failure.
void restore_dsh_files(const std::vector<std::size_t>& written, const std::vector<std::filesystem::path>& targets,
                       const std::vector<std::optional<std::string>>& snapshots);
// The snapshot's bytes written back, or the file deleted when there was none (already gone is fine).
void restore_dsh_file(const std::filesystem::path& target, const std::optional<std::string>& snapshot);

// The index of the primary profile's patch path in `paths`, 0 when it is not there.
std::size_t dsh_primary_profile_index(const std::vector<std::filesystem::path>& paths);

// Whether the process with this id is known to be gone. Exposed for the lock's stale check and its tests.
bool dsh_process_is_gone(std::uint32_t pid);
// The lock file's content as a process id: trimmed, one optional "+", digits within 32 bits.
std::optional<std::uint32_t> parse_dsh_lock_pid(std::string_view text);

}  // namespace vellmar::tools
