#include "core/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"

namespace vellmar::fs {

namespace sfs = std::filesystem;

namespace {

// One process-wide counter; every naming attempt of every write takes the next value.
std::atomic<std::uint64_t> temp_counter{0};

// Links followed at most before a write falls back to the path it was given.
constexpr int max_link_depth = 39;
constexpr int max_name_attempts = 16;
constexpr int max_replace_attempts = 3;
constexpr mode_t default_file_mode = 0644;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// ---- protected files ----

std::mutex protected_mutex;
std::map<std::string, std::error_code>& protected_files() {
  static std::map<std::string, std::error_code> files;
  return files;
}

std::string protect_key(const sfs::path& path) {
  std::error_code ec;
  sfs::path abs = sfs::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal().native();
}

std::optional<std::error_code> protection_of(const sfs::path& path) {
  std::lock_guard lock(protected_mutex);
  auto& files = protected_files();
  if (files.empty()) return std::nullopt;
  auto it = files.find(protect_key(path));
  if (it == files.end()) return std::nullopt;
  return it->second;
}

void refuse_if_protected(const sfs::path& given, const sfs::path& resolved) {
  auto cause = protection_of(resolved);
  if (!cause) cause = protection_of(given);
  if (cause) {
    throw AppError::io_context(
        fmt::format("{} 读不了也无法改名保留，拒绝覆盖（请先处理该文件）", path_display(resolved)), *cause);
  }
}

// ---- path parts ----

// The parent directory and file name of a write target, split the way a write needs them: trailing
// separators and "." components do not count; a root or empty path has no parent; a path ending in ".."
// has no file name.
struct TargetParts {
  bool has_parent = false;
  sfs::path parent;
  std::optional<sfs::path> file_name;
};

TargetParts split_target(const sfs::path& path) {
  std::vector<sfs::path> parts;
  for (const sfs::path& c : path) {
    if (c.empty()) continue;
    if (c == "." && !parts.empty()) continue;
    parts.push_back(c);
  }
  TargetParts out;
  if (parts.empty()) return out;
  const sfs::path& last = parts.back();
  if (last.has_root_directory() || last.has_root_name()) return out;  // a root
  out.has_parent = true;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.parent /= parts[i];
  if (last != "." && last != "..") out.file_name = last;
  return out;
}

// False also when the path's own metadata cannot be read (for example it does not exist yet).
bool is_symlink_no_follow(const sfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<sfs::path> read_link(const sfs::path& p) {
  std::error_code ec;
  sfs::path dest = sfs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return dest;
}

bool has_dotdot(const sfs::path& p) {
  for (const sfs::path& c : p)
    if (c == "..") return true;
  return false;
}

sfs::path canonical_or(const sfs::path& p) {
  std::error_code ec;
  sfs::path c = sfs::canonical(p, ec);
  return ec ? p : c;
}

// A relative link destination taken against the link's directory.
sfs::path join_link_destination(const sfs::path& link, const sfs::path& dest) {
  sfs::path parent = link.parent_path();
  if (!has_dotdot(dest)) return parent / dest;
  std::error_code ec;
  sfs::path built = sfs::canonical(parent, ec);
  if (ec) return parent / dest;
  for (const sfs::path& c : dest) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      built = canonical_or(built).parent_path();
    } else {
      built /= c;
    }
  }
  return built;
}

// Writes all of `data` to `fd`.
bool write_all(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<mode_t> existing_file_mode(const sfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 0777;
}

// ---- stale temporaries ----

// The process id of `entry` when it is one of our temporaries of `target_name`:
// "{target_name}.tmp.{pid}.{digits}.{digits}", nothing more or less.
std::optional<pid_t> temp_owner(std::string_view entry, std::string_view target_name) {
  std::string prefix = std::string(target_name) + ".tmp.";
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = entry.substr(prefix.size());
  std::string_view fields[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    fields[i] = rest.substr(0, dot);
    if (fields[i].find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  if (fields[0].size() > 9) return std::nullopt;  // beyond any process id
  pid_t pid = static_cast<pid_t>(std::stol(std::string(fields[0])));
  if (pid <= 0) return std::nullopt;
  return pid;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Deletes the temporaries of `target_name` in `dir` that a write left behind when its process died
// between writing and renaming. Only regular files of our exact naming whose process no longer exists
// are removed, through the directory's descriptor and without following links; anything else is left
// alone. Failures are logged and never stop the write.
void remove_stale_temporaries(const sfs::path& dir, std::string_view target_name) {
  const sfs::path where = dir.empty() ? sfs::path(".") : dir;
  int dfd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    std::optional<pid_t> owner = temp_owner(entry, target_name);
    if (!owner || *owner == self || !process_is_gone(*owner)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) {
      spdlog::info("[AtomicWrite] 已删除中断写入留下的临时文件: {}", path_display(where / e->d_name));
    } else {
      spdlog::warn("[AtomicWrite] 删除残留临时文件失败: {}: {}", path_display(where / e->d_name),
                   last_errno().message());
    }
  }
  ::closedir(d);
}

}  // namespace

// ---- PreparedTempFile ----

PreparedTempFile::PreparedTempFile(PreparedTempFile&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)), owned_(other.owned_) {
  other.owned_ = false;
}

PreparedTempFile& PreparedTempFile::operator=(PreparedTempFile&& other) noexcept {
  if (this != &other) {
    discard();
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    owned_ = other.owned_;
    other.owned_ = false;
  }
  return *this;
}

PreparedTempFile::~PreparedTempFile() { discard(); }

void PreparedTempFile::discard() noexcept {
  if (owned_) ::unlink(temp_.c_str());
  owned_ = false;
}

std::pair<sfs::path, sfs::path> PreparedTempFile::release() && {
  owned_ = false;
  return {std::move(temp_), std::move(target_)};
}

// ---- writing ----

void atomic_write(const sfs::path& path, std::string_view data, std::optional<mode_t> mode) {
  persist_temp_file(write_temp_file(path, data, mode, false));
}

PreparedTempFile write_temp_file(const sfs::path& path, std::string_view data, std::optional<mode_t> mode,
                                 bool flush) {
  sfs::path resolved = resolve_write_target(path);
  TargetParts parts = split_target(resolved);
  if (!parts.has_parent) throw AppError::config("无效的路径");
  if (!parts.file_name) throw AppError::config("无效的文件名");
  resolved = parts.parent / *parts.file_name;
  refuse_if_protected(path, resolved);

  if (!parts.parent.empty()) create_parent_dirs(parts.parent, mode);

  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  unsigned long long stamp = nanos > 0 ? static_cast<unsigned long long>(nanos) : 0;
  long pid = static_cast<long>(::getpid());
  std::string name = text::to_valid_utf8(parts.file_name->native());
  // Temporaries of this file left by a write that died before its rename (same naming, owner gone).
  remove_stale_temporaries(parts.parent, name);

  sfs::path temp;
  int fd = -1;
  std::error_code last_exists;
  for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
    std::uint64_t n = temp_counter.fetch_add(1);
    temp = parts.parent / fmt::format("{}.tmp.{}.{}.{}", name, pid, stamp, n);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) throw AppError::io(temp, last_errno());
    last_exists = last_errno();
  }
  if (fd < 0) throw AppError::io(temp, last_exists);

  auto fail = [&](std::error_code ec) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw AppError::io(temp, ec);
  };
  if (!write_all(fd, data)) fail(last_errno());
  if (flush && ::fsync(fd) != 0) fail(last_errno());
  mode_t final_mode = existing_file_mode(resolved).value_or(mode.value_or(default_file_mode));
  if (::fchmod(fd, final_mode) != 0) fail(last_errno());
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail(last_errno());
  return PreparedTempFile(std::move(temp), std::move(resolved));
}

void persist_temp_file(PreparedTempFile file) {
  replace_file_with_retry(file.temp_path(), file.target_path());
  // In place: nothing is left to delete.
  std::move(file).release();
}

void replace_file_with_retry(const sfs::path& temp, const sfs::path& target) {
  sfs::path resolved = resolve_write_target(target);
  auto failure = [&](std::error_code ec) {
    return AppError::io_context(
        fmt::format("原子替换失败: {} -> {}", path_display(temp), path_display(resolved)), ec);
  };
  refuse_if_protected(target, resolved);
  // The target may have changed since the temporary file was written: it must not end up wider. A
  // temporary file that is already narrower (a secret file tightened by its writer) stays so.
  if (auto target_mode = existing_file_mode(resolved)) {
    struct stat st {};
    if (::stat(temp.c_str(), &st) == 0 && (st.st_mode & 0777 & ~*target_mode) != 0 &&
        ::chmod(temp.c_str(), st.st_mode & 0777 & *target_mode) != 0) {
      throw failure(last_errno());
    }
  }
  // Every target, on a WSL share or not, is replaced by a rename, under the same retry rule.
  std::error_code last;
  for (int attempt = 0; attempt < max_replace_attempts; ++attempt) {
    if (::rename(temp.c_str(), resolved.c_str()) == 0) return;
    last = last_errno();
    if (last.value() != EACCES && last.value() != EPERM && last.value() != EEXIST) throw failure(last);
  }
  throw failure(last);
}

sfs::path resolve_write_target(const sfs::path& path) {
  sfs::path current = path;
  int count = 0;
  for (;;) {
    if (count > max_link_depth) {
      spdlog::warn("软链接层数过多，按原路径写入: {}", path_display(path));
      return path;
    }
    if (!is_symlink_no_follow(current)) return current;
    std::optional<sfs::path> dest = read_link(current);
    if (!dest) return current;
    ++count;
    current = dest->is_absolute() ? *dest : join_link_destination(current, *dest);
  }
}

bool is_wsl_path(const sfs::path& path) {
  std::string_view s = path.native();
  auto is_wsl_server = [](std::string_view server) {
    return text::iequals_ascii(server, "wsl$") || text::iequals_ascii(server, "wsl.localhost");
  };
  if (s.size() < 2 || s[0] != '\\' || s[1] != '\\') return false;
  s.remove_prefix(2);
  if (s.size() >= 2 && s[0] == '?' && s[1] == '\\') {
    // Verbatim form: \\?\UNC\server\share, backslashes only.
    s.remove_prefix(2);
    if (s.size() < 4 || !text::iequals_ascii(s.substr(0, 3), "UNC") || s[3] != '\\') return false;
    s.remove_prefix(4);
    return is_wsl_server(s.substr(0, s.find('\\')));
  }
  if (!s.empty() && s[0] == '.') {
    if (s.size() == 1 || s[1] == '\\' || s[1] == '/') return false;  // \\.\device
  }
  // Plain form: \\server\share; either separator after the leading pair, server and share non-empty.
  std::size_t sep = s.find_first_of("\\/");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view server = s.substr(0, sep);
  std::string_view rest = s.substr(sep + 1);
  std::string_view share = rest.substr(0, rest.find_first_of("\\/"));
  if (share.empty()) return false;
  return is_wsl_server(server);
}

void create_parent_dirs(const sfs::path& dir, std::optional<mode_t> file_mode) {
  std::error_code ec;
  if (!file_mode || (*file_mode & 077) != 0) {
    sfs::create_directories(dir, ec);
    if (ec) throw AppError::io(dir, ec);
    return;
  }
  // Owner-only: create the missing ones ourselves, outermost first, each 0700.
  std::vector<sfs::path> missing;
  for (sfs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (sfs::exists(sfs::status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw AppError::io(dir, last_errno());
  }
  if (!sfs::is_directory(dir, ec)) throw AppError::io(dir, ec ? ec : std::make_error_code(std::errc::not_a_directory));
}

void protect_file(const sfs::path& path, std::error_code cause) {
  std::lock_guard lock(protected_mutex);
  protected_files()[protect_key(path)] = cause;
}

void unprotect_file(const sfs::path& path) {
  std::lock_guard lock(protected_mutex);
  protected_files().erase(protect_key(path));
}

bool is_protected_file(const sfs::path& path) { return protection_of(path).has_value(); }

}  // namespace vellmar::fs
