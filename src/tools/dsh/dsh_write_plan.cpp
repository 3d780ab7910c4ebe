#include "tools/dsh/dsh_write_plan.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <numeric>
#include <sstream>

#include "core/atomic_write.h"
#include "core/text.h"
#include "live/guarded_edit.h"
#include "formats/live_patch_error.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

DshFileLock::~DshFileLock() {
  if (!owned_) return;
  std::error_code ec;
  sfs::remove(path_, ec);
}

namespace {

// The patch files carry the MCP servers' env values (API keys and the like): files we create are
// owner-only, and so are the folders we create for them. An existing file keeps its mode.
constexpr mode_t dsh_file_mode = 0600;

// The locks of one transaction, released in the order in which they were taken.
class LockSet {
 public:
  ~LockSet() {
    for (auto& lock : locks_) lock.reset();
  }
  void add(DshFileLock lock) { locks_.push_back(std::make_unique<DshFileLock>(std::move(lock))); }

 private:
  std::vector<std::unique_ptr<DshFileLock>> locks_;
};

std::optional<std::string> read_bytes(const sfs::path& path, std::error_code& ec) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ec = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    ec = std::make_error_code(std::errc::io_error);
    return std::nullopt;
  }
  return std::move(out).str();
}

bool file_exists_by_metadata(const sfs::path& path) {
  std::error_code ec;
  sfs::file_status st = sfs::status(path, ec);
  return !ec && sfs::exists(st);
}

}  // namespace

std::optional<std::uint32_t> parse_dsh_lock_pid(std::string_view raw) {
  std::string_view s = text::trim(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool dsh_process_is_gone(std::uint32_t pid) {
  // No process id lies above the range of pid_t; asking about one would signal a process group instead.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return pid != 0;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  // An exited child that nobody has waited for still answers; its state in /proc tells.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (stat && std::getline(stat, line)) {
    std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) {
      char state = line[close + 2];
      return state == 'Z' || state == 'X';
    }
  }
  return false;
}

DshFileLock create_dsh_lock_file(const sfs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, dsh_file_mode);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) throw AppError::conflict(dsh_lock_busy_message);
    throw AppError::io(lock_path, std::error_code(err, std::generic_category()));
  }
  std::string content = std::to_string(::getpid()) + "\n";
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      std::error_code ignored;
      sfs::remove(lock_path, ignored);
      throw AppError::io(lock_path, std::error_code(err, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return DshFileLock(lock_path);
}

DshFileLock lock_dsh_file(const sfs::path& target) {
  sfs::path parent = target.parent_path();
  if (!parent.empty()) fs::create_parent_dirs(parent, dsh_file_mode);
  sfs::path lock_path = sfs::path(target.native() + ".lock");
  try {
    return create_dsh_lock_file(lock_path);
  } catch (const AppError& busy) {
    if (busy.kind() != AppError::Kind::Conflict) throw;

    std::error_code read_ec;
    std::optional<std::string> content = read_bytes(lock_path, read_ec);
    bool owner_dead = false;
    if (content) {
      if (auto pid = parse_dsh_lock_pid(*content); pid && *pid != 0) owner_dead = dsh_process_is_gone(*pid);
    }
    std::optional<std::chrono::seconds> age;
    std::error_code time_ec;
    auto mtime = sfs::last_write_time(lock_path, time_ec);
    if (!time_ec) {
      auto now = sfs::file_time_type::clock::now();
      if (mtime <= now) age = std::chrono::duration_cast<std::chrono::seconds>(now - mtime);
    }
    bool aged_out = age && *age > std::chrono::seconds(dsh_lock_stale_seconds);
    if (!owner_dead && !aged_out) throw;

    // Another writer may have replaced the stale lock with its own since it was judged: delete only
    // the lock that was looked at.
    std::error_code again_ec;
    std::optional<std::string> again = read_bytes(lock_path, again_ec);
    if (again != content) throw;
    std::error_code rm_ec;
    if (!sfs::remove(lock_path, rm_ec) || rm_ec) throw;
    return create_dsh_lock_file(lock_path);
  }
}

void restore_dsh_file(const sfs::path& target, const std::optional<std::string>& snapshot) {
  if (snapshot) {
    fs::atomic_write(target, *snapshot, dsh_file_mode);
    return;
  }
  std::error_code ec;
  sfs::remove(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw AppError::io(target, ec);
}

void restore_dsh_files(const std::vector<std::size_t>& written, const std::vector<sfs::path>& targets,
                       const std::vector<std::optional<std::string>>& snapshots) {
  std::vector<std::string> failures;
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    try {
      restore_dsh_file(targets[*it], snapshots[*it]);
    } catch (const AppError& e) {
      failures.push_back(e.display());
    }
  }
  if (failures.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) joined += "; ";
    joined += failures[i];
  }
  throw AppError::message("restoring DeepSeek Harness configuration failed: " + joined);
}

std::size_t dsh_primary_profile_index(const std::vector<sfs::path>& paths) {
  sfs::path primary = dsh_primary_profile_patch();
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (dsh_same_path(paths[i], primary)) return i;
  return 0;
}

void run_dsh_write_plan(const std::vector<sfs::path>& targets, const DshPlan& plan, const DshCommit& commit) {
  LockSet locks;
  {
    std::vector<std::size_t> order(targets.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return targets[a].compare(targets[b]) < 0; });
    for (std::size_t i : order) locks.add(lock_dsh_file(targets[i]));
  }

  std::vector<std::optional<std::string>> snapshots;
  std::vector<std::string> current;
  for (const sfs::path& target : targets) {
    if (file_exists_by_metadata(target)) {
      std::error_code ec;
      std::optional<std::string> bytes = read_bytes(target, ec);
      if (!bytes) throw AppError::io(target, ec);
      snapshots.push_back(std::move(bytes));
    } else {
      snapshots.emplace_back(std::nullopt);
    }
    current.push_back(read_file_to_string(target));
  }

  std::vector<std::string> next;
  try {
    next = plan(current);
  } catch (const AppError& e) {
    throw attribute_dsh_yaml_error(targets, current, e);
  }
  if (next.size() != targets.size()) {
    throw AppError::message("DeepSeek Harness write plan returned " + std::to_string(next.size()) + " file(s) for " +
                            std::to_string(targets.size()) + " file(s); nothing was written");
  }

  std::vector<std::size_t> written;
  auto rollback = [&] { restore_dsh_files(written, targets, snapshots); };
  auto fail_with = [&](const AppError& error) {
    try {
      rollback();
    } catch (const AppError& restore_error) {
      throw AppError::message(error.display() + "; " + restore_error.display());
    }
    throw error;
  };
  try {
    std::size_t n = std::min(current.size(), targets.size());
    for (std::size_t j = 0; j < n; ++j) {
      if (next[j] == current[j]) continue;
      fs::atomic_write(targets[j], next[j], dsh_file_mode);
      written.push_back(j);
    }
    if (commit) commit();
  } catch (const AppError& e) {
    fail_with(e);
  } catch (const formats::LivePatchError& e) {
    fail_with(e.into_app_error());
  } catch (...) {
    live::rollback_after_panic(rollback);
    throw;
  }
}

}  // namespace vellmar::tools
