#include "mode/operation.h"

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/paths.h"
#include "formats/live_patch_error.h"
#include "live/first_write_backup.h"
#include "mode/publish.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace vellmar::mode {

namespace sfs = std::filesystem;

namespace {

// ---- the operation registry: the ids whose operation lock is held ----

struct OperationRegistry {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> held;
};

OperationRegistry& operation_registry() {
  static OperationRegistry registry;
  return registry;
}

std::atomic<LiveOperationProbe> live_operation_probe{nullptr};

void probe(std::string_view point) {
  if (LiveOperationProbe p = live_operation_probe.load(std::memory_order_relaxed)) p(point);
}

void probe_file(std::string_view point, std::size_t k) {
  if (live_operation_probe.load(std::memory_order_relaxed)) probe(fmt::format("{}:{}", point, k));
}

// Removes a staged copy; a failure (or a copy already gone) is ignored.
void remove_quietly(const std::optional<std::string>& staged) {
  if (!staged) return;
  std::error_code ec;
  sfs::remove(*staged, ec);
}

void remove_staged_copies(const Pending& pending) {
  for (const PendingFile& file : pending.files_) remove_quietly(file.staged_);
}

std::optional<std::string> path_text(const std::optional<sfs::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}

// Moves the staged copy over the live file, or removes the live file when the entry stages nothing.
void replace_live_file(const PendingFile& file) {
  if (file.staged_) {
    fs::replace_file_with_retry(*file.staged_, file.path_);
  } else {
    fs::remove_file_if_exists(file.path_);
  }
}

AppError edit_error(const formats::LivePatchError& e) { return e.into_app_error(); }

// Reads the intent and clears an unreadable-entry mark in one locked step; the mark's copy name is given
// back when there was one.
struct IntentRead {
  std::optional<Pending> pending_;
  std::optional<std::string> unreadable_copy_;
};

IntentRead read_intent_for_recovery(const sfs::path& dir, std::string_view app_id) {
  auto lock = lock_live_state();
  LiveState state = load_live_state(dir);
  auto it = state.apps_.find(std::string(app_id));
  if (it == state.apps_.end()) return {};
  IntentRead out{it->second.pending_, unreadable_entry_copy(it->second)};
  if (out.unreadable_copy_) {
    json::object rest;
    for (const auto& member : it->second.other_)
      if (member.key() != unreadable_entry_key) rest.emplace(member.key(), member.value());
    it->second.other_ = std::move(rest);
    if (it->second.is_empty()) state.apps_.erase(it);
    save_live_state(state, dir);
  }
  return out;
}

enum class FileStatus { Written, Untouched, ChangedElsewhere };

FileStatus classify(const PendingFile& file) {
  std::optional<std::string> digest = hashing::sha256_hex_opt(fs::read_file_if_exists(file.path_));
  if (digest == file.planned_) return FileStatus::Written;
  if (digest == file.pre_) return FileStatus::Untouched;
  return FileStatus::ChangedElsewhere;
}

}  // namespace

// ---- the operation lock ----

AppOperationGuard::AppOperationGuard(AppOperationGuard&& other) noexcept
    : app_id_(std::move(other.app_id_)), held_(std::exchange(other.held_, false)) {}

AppOperationGuard& AppOperationGuard::operator=(AppOperationGuard&& other) noexcept {
  if (this != &other) {
    release();
    app_id_ = std::move(other.app_id_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

AppOperationGuard::~AppOperationGuard() { release(); }

void AppOperationGuard::release() noexcept {
  if (!held_) return;
  held_ = false;
  OperationRegistry& registry = operation_registry();
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.held.find(app_id_);
    if (it != registry.held.end()) registry.held.erase(it);
  }
  registry.released.notify_all();
}

// Lock order: a caller may hold the application's switch lock here; the live-state lock is taken only
// inside, for single reads and saves, never the other way round.
AppOperationGuard lock_app_operation(std::string_view app_id) {
  OperationRegistry& registry = operation_registry();
  std::unique_lock lock(registry.mutex);
  registry.released.wait(lock, [&] { return !registry.held.contains(app_id); });
  registry.held.emplace(app_id);
  AppOperationGuard guard{std::string(app_id)};
  guard.held_ = true;
  return guard;
}

// ---- plans ----

FilePlan plan_live_edit(const LiveFileEdit& edit, const std::optional<std::string>& current) {
  FilePlan plan;
  plan.path_ = edit.path_;
  plan.private_ = edit.private_;
  plan.pre_digest_ = hashing::sha256_hex_opt(current);
  plan.current_ = current;
  plan.planned_ = edit.edit_(edit.path_, current);
  plan.planned_digest_ = hashing::sha256_hex_opt(plan.planned_);
  return plan;
}

FilePlan plan_live_edit(const LiveFileEdit& edit) { return plan_live_edit(edit, fs::read_file_if_exists(edit.path_)); }

std::optional<sfs::path> stage_planned_content(const FilePlan& plan) {
  if (!plan.planned_) return std::nullopt;
  std::optional<mode_t> mode;
  if (plan.private_) mode = 0600;
  fs::PreparedTempFile temp = fs::write_temp_file(plan.path_, *plan.planned_, mode, /*flush=*/true);
  if (plan.private_) {
    // The temporary copy took the target's mode; a secret file that was readable by others is tightened
    // to owner-only here (never widened: the owner bits stay as they were).
    struct stat st {};
    if (::stat(temp.temp_path().c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
        ::chmod(temp.temp_path().c_str(), st.st_mode & 0700) != 0) {
      throw AppError::io_context(fmt::format("收紧文件权限失败: {}", temp.temp_path().string()),
                                 std::error_code(errno, std::generic_category()));
    }
  }
  return std::move(temp).release().first;
}

// ---- outcomes ----

std::string debug_path_list(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(paths[i]);
  }
  return out + "]";
}

std::string RecoveryOutcome::debug_text() const {
  switch (kind_) {
    case RecoveryKind::Discarded: return "Discarded";
    case RecoveryKind::RolledForward: return "RolledForward";
    case RecoveryKind::RolledForwardExcept: return "RolledForwardExcept { paths: " + debug_path_list(paths_) + " }";
    case RecoveryKind::Abandoned: return "Abandoned { paths: " + debug_path_list(paths_) + " }";
  }
  return "Discarded";
}

// ---- recovery ----

void discard_pending_operation(const sfs::path& dir, const AppOperationGuard& guard, const Pending& pending) {
  remove_staged_copies(pending);
  try {
    write_pending_intent(dir, guard.app_id(), std::nullopt);
  } catch (const AppError& e) {
    spdlog::warn("清除写前意图失败: {}", e.display());
  }
}

std::optional<RecoveryOutcome> recover_pending_operation(const sfs::path& dir, const AppOperationGuard& guard,
                                                         const PublishStep& publish) {
  const std::string& app = guard.app_id();
  IntentRead read = read_intent_for_recovery(dir, app);
  if (read.unreadable_copy_) {
    throw AppError::message(fmt::format(
        "live-state.json 中 {} 的记录曾无法读取（原文件另存为 {}），上次的写入是否做完无从得知；请先检查它的配置文件，再重新操作一次",
        app, *read.unreadable_copy_));
  }
  if (!read.pending_) return std::nullopt;
  const Pending& pending = *read.pending_;

  std::vector<FileStatus> status;
  bool any_written = false;
  for (const PendingFile& file : pending.files_) {
    status.push_back(classify(file));
    any_written = any_written || status.back() == FileStatus::Written;
  }
  std::vector<std::string> kept;
  for (std::size_t k = 0; k < status.size(); ++k)
    if (status[k] == FileStatus::ChangedElsewhere) kept.push_back(pending.files_[k].path_);

  if (!pending.published_ && !any_written) {
    // Publishing never began: nothing of the operation reached a live file.
    remove_staged_copies(pending);
    write_pending_intent(dir, app, std::nullopt);
    if (!kept.empty()) {
      spdlog::warn("[{}] 上次未完成的操作 {} 还没开始发布，这些文件就被外部修改了，丢弃: {}", app, pending.op_,
                   debug_path_list(kept));
      return RecoveryOutcome{RecoveryKind::Abandoned, std::move(kept)};
    }
    spdlog::info("[{}] 丢弃未开始发布的操作 {}", app, pending.op_);
    return RecoveryOutcome{RecoveryKind::Discarded, {}};
  }

  // Roll forward: only untouched files are written, and only from a staged copy that still holds the plan.
  for (std::size_t k = 0; k < status.size(); ++k) {
    if (status[k] != FileStatus::Untouched) continue;
    const PendingFile& file = pending.files_[k];
    if (file.staged_) {
      std::optional<std::string> staged = fs::read_file_if_exists(*file.staged_);
      if (!staged || hashing::sha256_hex(*staged) != file.planned_) {
        kept.push_back(file.path_);
        continue;
      }
    } else if (file.planned_) {
      kept.push_back(file.path_);
      continue;
    }
    std::optional<std::string> now = fs::read_file_if_exists(file.path_);
    live::backup_live_first_write(dir, file.path_, now);
    replace_live_file(file);
    probe_file("recover:after-replace", k);
  }
  publish(pending.target_);
  remove_staged_copies(pending);
  write_pending_intent(dir, app, std::nullopt);

  if (kept.empty()) {
    spdlog::info("[{}] 已补完上次未完成的操作 {}", app, pending.op_);
    return RecoveryOutcome{RecoveryKind::RolledForward, {}};
  }
  // The files changed elsewhere come first, then those whose staged copy was unusable, each in intent order.
  spdlog::warn("[{}] 已补完上次未完成的操作 {}；这些文件被外部修改过或临时文件不可用，保持原样: {}", app, pending.op_,
               debug_path_list(kept));
  return RecoveryOutcome{RecoveryKind::RolledForwardExcept, std::move(kept)};
}

void recover_before_write(const sfs::path& dir, const AppOperationGuard& guard, const PublishStep& publish) {
  std::optional<RecoveryOutcome> outcome = recover_pending_operation(dir, guard, publish);
  if (!outcome) return;
  if (outcome->kind_ != RecoveryKind::RolledForward && outcome->kind_ != RecoveryKind::RolledForwardExcept) return;
  spdlog::info("[{}] 写入前补完了上一次的操作: {}", guard.app_id(), outcome->debug_text());
  throw AppError::localized(
      "live.recovered_before_write", "上一次没做完的写入刚刚补完，当前状态已经变了。这次什么都没改，请重新操作一次",
      "An unfinished write from last time was just completed, so the current state has changed. Nothing was "
      "changed this time; please try again");
}

// ---- the operation ----

LiveOperationReport execute_live_operation(const sfs::path& dir, const AppOperationGuard& guard, std::string_view op,
                                           const std::vector<LiveFileEdit>& edits, const PendingTarget& target,
                                           const PublishStep& publish) {
  const std::string& app = guard.app_id();
  LiveOperationReport report;
  report.recovery_ = recover_pending_operation(dir, guard, publish);

  // Plan every edit on the files as they are; nothing is written yet.
  std::vector<FilePlan> plans;
  std::vector<const LiveFileEdit*> planned_edits;
  for (const LiveFileEdit& edit : edits) {
    FilePlan plan;
    try {
      plan = plan_live_edit(edit);
    } catch (const formats::LivePatchError& e) {
      throw edit_error(e);
    }
    if (plan.is_unchanged()) continue;
    plans.push_back(std::move(plan));
    planned_edits.push_back(&edit);
  }
  if (plans.empty()) {
    publish(target);
    return report;
  }

  // Stage the new contents beside the files and record the intent.
  Pending pending;
  pending.op_ = std::string(op);
  pending.target_ = target;
  try {
    for (const FilePlan& plan : plans) {
      PendingFile file{plan.path_.string(), plan.pre_digest_, plan.planned_digest_, std::nullopt};
      pending.files_.push_back(std::move(file));
      pending.files_.back().staged_ = path_text(stage_planned_content(plan));
    }
    write_pending_intent(dir, app, pending);
  } catch (...) {
    remove_staged_copies(pending);
    throw;
  }
  probe("intent-saved");

  // Replace the files one by one, each only while it still holds what it was planned on.
  bool replaced_any = false;
  auto fail_early = [&] {
    if (!replaced_any) discard_pending_operation(dir, guard, pending);
  };
  for (std::size_t k = 0; k < pending.files_.size(); ++k) {
    PendingFile& file = pending.files_[k];
    std::optional<std::string> now;
    bool needs_write = true;
    for (int replans = 0;; ++replans) {
      now = fs::read_file_if_exists(file.path_);
      if (hashing::sha256_hex_opt(now) == file.pre_) break;
      // Someone changed the file after planning: plan again on what is there now.
      if (replans == 3) {
        fail_early();
        throw AppError::conflict(fmt::format("{} 在写入过程中一直被其他程序修改", file.path_));
      }
      FilePlan again;
      try {
        again = plan_live_edit(*planned_edits[k], now);
      } catch (const formats::LivePatchError& e) {
        fail_early();
        throw edit_error(e);
      }
      std::optional<std::string> old_staged = file.staged_;
      if (again.is_unchanged()) {
        remove_quietly(old_staged);
        file = PendingFile{file.path_, again.pre_digest_, again.planned_digest_, std::nullopt};
        write_pending_intent(dir, app, pending);
        needs_write = false;
        break;
      }
      std::optional<std::string> staged = path_text(stage_planned_content(again));
      PendingFile previous = file;
      file = PendingFile{file.path_, again.pre_digest_, again.planned_digest_, staged};
      try {
        write_pending_intent(dir, app, pending);
      } catch (...) {
        // The intent stays as last saved; the copy it does not name is ours to remove.
        file = std::move(previous);
        remove_quietly(staged);
        throw;
      }
      remove_quietly(old_staged);
    }
    if (!needs_write) continue;

    if (now) {
      live::backup_live_first_write(dir, file.path_, std::string_view(*now));
    } else {
      live::backup_live_first_write(dir, file.path_, std::nullopt);
    }
    if (!pending.published_) {
      pending.published_ = true;
      try {
        write_pending_intent(dir, app, pending);
      } catch (...) {
        discard_pending_operation(dir, guard, pending);
        throw;
      }
      probe("published-flag");
    }
    probe_file("before-replace", k);
    try {
      replace_live_file(file);
    } catch (...) {
      fail_early();
      throw;
    }
    replaced_any = true;
    probe_file("after-replace", k);
    report.written_.push_back(file.path_);
  }

  probe("before-publish");
  try {
    publish(target);
  } catch (const AppError& e) {
    throw AppError::message("文件已写入，但状态更新失败，将在下次操作或启动时补完: " + e.display());
  }
  probe("after-publish");
  write_pending_intent(dir, app, std::nullopt);
  return report;
}

// ---- start-up ----

void restore_pending_live_operations(const database::Database& db) {
  const sfs::path dir = paths::app_data_dir();
  std::vector<std::string> apps;
  try {
    apps = list_apps_with_pending(dir);
  } catch (const AppError& e) {
    spdlog::error("[{}] 补完上次未完成的写入失败: {}", "*", e.display());
    return;
  }
  for (const std::string& app : apps) {
    std::optional<RecoveryOutcome> outcome;
    try {
      AppOperationGuard guard = lock_app_operation(app);
      outcome = recover_pending_operation(dir, guard, publish_step(db, dir, app));
    } catch (const AppError& e) {
      spdlog::error("[{}] 补完上次未完成的写入失败: {}", app, e.display());
      continue;
    } catch (const std::exception& e) {
      spdlog::error("[{}] 补完上次未完成的写入失败: {}", app, e.what());
      continue;
    }
    if (!outcome) continue;
    switch (outcome->kind_) {
      case RecoveryKind::RolledForwardExcept:
        spdlog::warn("[{}] 上次未完成的写入已补完，这些文件被外部修改过，保持原样: {}", app,
                     debug_path_list(outcome->paths_));
        break;
      case RecoveryKind::Abandoned:
        spdlog::warn("[{}] 上次未完成的写入还没开始就有文件被外部修改，已丢弃: {}", app,
                     debug_path_list(outcome->paths_));
        break;
      case RecoveryKind::Discarded:
      case RecoveryKind::RolledForward:
        spdlog::info("[{}] 上次未完成的写入: {}", app, outcome->debug_text());
        break;
    }
  }
}

LiveOperationReport run_claude_desktop_live_operation(const sfs::path& dir, std::string_view op,
                                                      const std::vector<LiveFileEdit>& edits,
                                                      const PendingTarget& target, const PublishStep& publish) {
  AppOperationGuard guard = lock_app_operation("claude-desktop");
  return execute_live_operation(dir, guard, op, edits, target, publish);
}

void set_live_operation_probe(LiveOperationProbe p) { live_operation_probe.store(p, std::memory_order_relaxed); }

}  // namespace vellmar::mode
