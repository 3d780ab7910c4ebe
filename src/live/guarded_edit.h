// Guarded edits: snapshot a tool file, write it, run the dependent step (another file, a database row),
// and put the file back when the step fails or anything unexpected is thrown, but never over a change
// someone else made in between.
//
// Failures are AppError (and LivePatchError, turned into AppError) exceptions; any other exception is an
// unexpected fault: the file is restored and the exception goes on.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "live/file_lock.h"
#include "formats/live_patch_error.h"

namespace vellmar::live {

struct FileSnapshot {
  std::filesystem::path path;    // as the writer names it
  std::filesystem::path target;  // `path` with its symbolic links followed; deleted by a restore
  std::optional<std::string> previous;  // the text before the edit; nothing when the file did not exist
  // After the edit: unset while unknown; holds nothing when the file was absent, else its text.
  std::optional<std::optional<std::string>> written;
};

// The file's bytes; nothing when it does not exist; AppError Io for any other failure.
std::optional<std::string> read_optional_file_bytes(const std::filesystem::path& path);

// The file's text; nothing when it does not exist; AppError Io for any other failure (text that is not
// UTF-8 included).
std::optional<std::string> read_optional_text_file(const std::filesystem::path& path);

// Puts the file back to `previous` (or deletes `target`); with `written` known, refuses with AppError
// Conflict when the file no longer holds what the edit wrote.
void restore_file_snapshot(const FileSnapshot& snapshot);

// Runs a rollback after an unexpected fault: its AppError is logged, anything else it throws is contained.
void rollback_after_panic(const std::function<void()>& rollback);

// Runs `op`; an AppError passes through (a LivePatchError as its AppError); any other exception first runs
// `rollback_after_panic(rollback)` and then goes on.
template <typename Op>
auto finish_or_rollback(Op&& op, const std::function<void()>& rollback) -> decltype(op()) {
  try {
    return op();
  } catch (const AppError&) {
    throw;
  } catch (const formats::LivePatchError& e) {
    throw e.into_app_error();
  } catch (...) {
    rollback_after_panic(rollback);
    throw;
  }
}

// The caller holds the family's lock. `edit` writes the file; `step` is the dependent step. A failed edit
// is returned as it is (it wrote nothing); a failed step restores the file and is returned, or, when the
// restore fails too, AppError Message "Config update failed (...); restoring ... also failed: ...".
void guarded_file_edit(const std::filesystem::path& path, const std::function<void()>& edit,
                       const std::function<void()>& step);

// The guarded edit whose dependent step (the continuation) gives a value: the value is returned on
// success; failures and restores are exactly those of `guarded_file_edit`. Nested calls restore their files
// innermost first.
template <typename Continuation>
auto with_file_rollback(const std::filesystem::path& path, const std::function<void()>& primary,
                        Continuation&& continuation) -> decltype(continuation()) {
  using T = decltype(continuation());
  if constexpr (std::is_void_v<T>) {
    guarded_file_edit(path, primary, [&] { continuation(); });
  } else {
    std::optional<T> result;
    guarded_file_edit(path, primary, [&] { result.emplace(continuation()); });
    return std::move(*result);
  }
}

// Takes `lock` and runs the guarded edit under it.
void locked_guarded_file_edit(FileOpsLock& lock, const std::filesystem::path& path, const std::function<void()>& edit,
                              const std::function<void()>& step);

}  // namespace vellmar::live
