// Tombstones of Claude Code's settings: env members that a switch set to "" instead of deleting, listed in
// claude-tombstones.json in the program's own directory and removed later (about 10 s after the write, at
// exit, or at the next start), each only while it still holds "".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/json_patch.h"

namespace vellmar::services::direct {

// The content of claude-tombstones.json: {"keys": [...], "writtenAtMs": n}.
struct TombstoneMarker {
  std::vector<std::string> keys_;
  std::uint64_t written_at_ms_ = 0;
};

// One request to remove tombstones. With a generation it runs only while no Claude write came after it.
struct TombstoneSweep {
  std::optional<std::uint64_t> generation_;
  std::filesystem::path settings_path_;
  std::filesystem::path data_dir_;
  std::vector<std::string> keys_;
  std::chrono::steady_clock::time_point deadline_;
};

// The clock the tombstones use; tests replace it. `sleep_until` returns once `steady_now` reached the point.
struct TombstoneClock {
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<std::uint64_t()> wall_ms;
  std::function<void(std::chrono::steady_clock::time_point)> sleep_until;
};
// Replaces the clock (nullopt: the system clocks). Call it only while no sweep is scheduled.
void set_tombstone_clock(std::optional<TombstoneClock> clock);

// The marker in `dir`; none when it is missing or unreadable (a parse failure is logged).
std::optional<TombstoneMarker> read_claude_tombstones(const std::filesystem::path& dir);
// Removes the marker; a failure other than not-found is logged.
void delete_claude_tombstones(const std::filesystem::path& dir);

// Before a Claude settings write: the managed env members that `patch` turns into "" are merged into the
// marker with the names it already lists (a name the patch sets drops out). Answers the names now listed;
// none when there is no patch or nothing is listed. Never throws.
std::optional<std::vector<std::string>> record_claude_tombstones(const std::filesystem::path& dir,
                                                                 const formats::JsonPatch* patch);

// After a Claude settings write. `ok`: whether it succeeded; `wrote`: whether it replaced the file.
// A failure or a write obsoletes every sweep scheduled before; a write that left names schedules their
// sweep 10 s later.
void finish_claude_direct_write(bool had_patch, bool ok, bool wrote, const std::optional<std::vector<std::string>>& names);

// Runs `request` on a thread of its own once its deadline passed.
void schedule_claude_tombstone_sweep(TombstoneSweep request);
// Removes the listed members that still hold "" under the Claude operation lock and deletes the marker.
// Does nothing while a Claude operation is unfinished. Throws AppError (the marker then stays).
void sweep_claude_tombstones(const TombstoneSweep& request);
// Start-up: schedules the sweep of a marker left by the last run for 10 s after its time.
void sweep_claude_tombstones_at_startup();
// Exit: sweeps a marker now (at the earliest 3 s after it was written). Blocks; never throws.
void sweep_claude_tombstones_at_exit();

}  // namespace vellmar::services::direct
