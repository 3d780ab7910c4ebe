// ZCode's configuration folder, its command-line configuration file, and the two locks every writer of
// ZCode's files takes: a process-wide mutex, then a cross-process lock directory beside the edited file
// ("<file>.lock" holding one owner file that names the holder's process).
//
// Taking the cross-process lock: create the directory (not recursively), put our owner file
// "owner-<pid>-<millis>-<nanos>.json" in it exclusively and hold the lock when ours is the only owner file
// listed. Otherwise back off and retry every 25 ms for up to 8 s. A lock whose owner's process has ended
// (or, for an owner without a usable pid, whose time stamp is 100 ms old) is cleared by any waiter; a
// directory with no owner or several is cleared once 100 ms old and every owner in it is stale; a plain
// file at the lock path is deleted once 30 s old.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vellmar::tools {

// The settings override for "zcode", else home + ".zcode".
std::filesystem::path get_zcode_config_dir();
// ZCode directory + "cli" + "config.json".
std::filesystem::path get_zcode_cli_config_path();

// The mutex every writer of ZCode's configuration files takes before the lock directory. An exception
// that unwinds through a holder leaves it free for the next taker, with no warning.
std::mutex& zcode_config_mutex();

// The time limits of one acquisition; tests shorten them.
struct ZcodeLockTiming {
  std::chrono::milliseconds total_wait{8000};
  std::chrono::milliseconds pause{25};
};

// The held cross-process lock; destroying it releases the lock (owner file first, then the directory).
class ZcodeConfigLock {
 public:
  ZcodeConfigLock(std::filesystem::path lock_dir, std::filesystem::path owner_file);
  ZcodeConfigLock(ZcodeConfigLock&& other) noexcept;
  ZcodeConfigLock& operator=(ZcodeConfigLock&&) = delete;
  ZcodeConfigLock(const ZcodeConfigLock&) = delete;
  ZcodeConfigLock& operator=(const ZcodeConfigLock&) = delete;
  ~ZcodeConfigLock();

  const std::filesystem::path& lock_dir() const { return lock_dir_; }
  const std::filesystem::path& owner_file() const { return owner_file_; }

 private:
  std::filesystem::path lock_dir_;
  std::filesystem::path owner_file_;
  bool held_ = true;
};

// "<target>.lock" beside the target.
std::filesystem::path zcode_lock_dir_for(const std::filesystem::path& target);

// Blocks until the lock beside `target` is held. The target's folder must exist. AppError Config
// "Timed out waiting for ZCode config lock: {lock dir}" after the total wait; AppError Io with the lock
// directory when it cannot be created for a reason other than already-exists, or when our owner file cannot
// be written or the directory listed (other than because the directory vanished).
ZcodeConfigLock acquire_zcode_config_lock(const std::filesystem::path& target, const ZcodeLockTiming& timing = {});
inline ZcodeConfigLock zcode_with_config_lock(const std::filesystem::path& target) {
  return acquire_zcode_config_lock(target);
}

// The names of the lock directory's entries that are owner files ("owner-*.json", valid UTF-8), in listing
// order. Throws std::filesystem::filesystem_error when the directory cannot be read.
std::vector<std::string> list_zcode_lock_owners(const std::filesystem::path& lock_dir);

// Whether an owner file's holder is gone: its positive integer "pid" names no running process; else a sane
// "createdAt" is at least 100 ms ago; else its modification time is. An unreadable file is not stale.
bool zcode_lock_owner_is_stale(const std::filesystem::path& owner_file);

// Whether a process of that id exists and has not exited. An id that cannot be inspected for lack of
// rights, or does not fit the system's process id, counts as alive.
bool zcode_process_is_alive(std::uint64_t pid);

// The CLI configuration file: {} when its metadata cannot be read (missing); AppError Io with the path when
// it cannot be read; AppError Config "Failed to parse ZCode CLI config: {path}: {parser error}" when it is
// not JSON. The parsed value is returned whatever its kind.
json::value read_zcode_cli_config(const std::filesystem::path& path);

// Sets (entry given) or removes (none) "mcp"."servers"[id] and rewrites the file, also when nothing
// changed. Writing needs an object root, "mcp" and "servers" (created when missing): AppError Config
// "ZCode CLI config root is not a JSON object", "ZCode CLI config 'mcp' is not a JSON object" or
// "ZCode CLI config 'mcp.servers' is not a JSON object", with the file untouched. A removal from a file of
// another shape changes nothing and raises nothing. The caller holds both ZCode locks.
void zcode_write_mcp_servers(const std::filesystem::path& path, std::string_view id,
                             const std::optional<json::value>& entry);

// Creates the folder of `path` (AppError Io with the folder on failure).
void zcode_create_parent_dir(const std::filesystem::path& path);

}  // namespace vellmar::tools
