// The one way files are written: the new content goes to a temporary file beside the (link-resolved)
// target, which then replaces the target with one rename. A reader never sees a half-written file and a
// crash leaves either the old or the new content.
//
// File modes: the temporary file is created 0600. Before it replaces the target it takes the target's
// current mode when the target exists, else the mode the caller asked for, else 0644. So a secret file is
// never readable by others, not even for a moment, and a rewrite never widens a file's mode.
//
// Stale temporaries: a write killed between its temporary file and the rename leaves the temporary
// behind. The next write of the same target removes those: regular files (links are left alone) named
// exactly "{name}.tmp.{pid}.{digits}.{digits}" beside it whose process no longer exists.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace vellmar::fs {

// A written temporary file and the (already resolved) target it is meant to replace. It owns the temporary
// file: dropping it without persisting deletes the file (errors of that deletion are ignored).
class PreparedTempFile {
 public:
  PreparedTempFile(std::filesystem::path temp_path, std::filesystem::path target_path)
      : temp_(std::move(temp_path)), target_(std::move(target_path)) {}
  PreparedTempFile(PreparedTempFile&& other) noexcept;
  PreparedTempFile& operator=(PreparedTempFile&& other) noexcept;
  PreparedTempFile(const PreparedTempFile&) = delete;
  PreparedTempFile& operator=(const PreparedTempFile&) = delete;
  ~PreparedTempFile();

  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target_path() const { return target_; }

  // Gives up ownership: the temporary file stays on disk and the caller commits it later with
  // `replace_file_with_retry`. Returns (temporary path, target path).
  std::pair<std::filesystem::path, std::filesystem::path> release() &&;

 private:
  void discard() noexcept;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool owned_ = true;
};

// Writes `data` to `path` atomically: `write_temp_file` (no flush) then `persist_temp_file`. Missing parent
// directories are created. Throws AppError.
void atomic_write(const std::filesystem::path& path, std::string_view data, std::optional<mode_t> mode = std::nullopt);

// First half: resolves the target, creates its parent directories, writes the bytes to a fresh temporary
// file "{name}.tmp.{pid}.{nanos}.{counter}" beside it (flushed to stable storage when `flush`) and gives
// its mode as described above. The parent directories of an owner-only file are created 0700. Throws AppError (Config for a root or a path without file name, Io otherwise).
PreparedTempFile write_temp_file(const std::filesystem::path& path, std::string_view data,
                                 std::optional<mode_t> mode = std::nullopt, bool flush = false);

// Second half: puts the temporary file in place; on failure deletes it and rethrows the replace's error.
void persist_temp_file(PreparedTempFile file);

// Renames `temp` onto the target (resolved again here), at most 3 attempts: permission-denied and
// already-exists are retried at once, anything else fails at once. Throws AppError::IoContext
// "原子替换失败: {temp} -> {target}" with the system error.
void replace_file_with_retry(const std::filesystem::path& temp, const std::filesystem::path& target);

// Follows a chain of symbolic links at `path` (up to 39 links) to the path a write should go to. A longer
// chain or a loop logs a warning and gives `path` itself. Never fails.
std::filesystem::path resolve_write_target(const std::filesystem::path& path);

// True when the path's text is a Windows UNC path (\\server\share or \\?\UNC\server\share) whose server is
// "wsl$" or "wsl.localhost" (any ASCII case). POSIX paths give false.
bool is_wsl_path(const std::filesystem::path& path);

// Creates `dir` and its missing ancestors for a file of `file_mode`: for an owner-only file (no group or
// other bits) the new directories are made 0700, otherwise they get the default mode. Existing directories
// are left as they are. Throws AppError::Io naming `dir`.
void create_parent_dirs(const std::filesystem::path& dir, std::optional<mode_t> file_mode);

// Files that must not be overwritten: a store that could be neither read nor moved aside stays where it is,
// and every write to it is refused (AppError::IoContext naming the file) until the mark is cleared, so the
// user's data is never replaced by an empty store.
void protect_file(const std::filesystem::path& path, std::error_code cause);
void unprotect_file(const std::filesystem::path& path);
bool is_protected_file(const std::filesystem::path& path);

}  // namespace vellmar::fs
