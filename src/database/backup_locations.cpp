#include "database/backup_locations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/backup.h"
#include "database/database.h"

namespace vellmar::database {

namespace sfs = std::filesystem;

namespace {
std::string name_text(const sfs::path& p) { return text::to_valid_utf8(p.filename().native()); }

void note_time(LocationUsage& usage, sfs::file_time_type t) {
  if (!usage.last_modified || t > *usage.last_modified) usage.last_modified = t;
}
}  // namespace

std::vector<sfs::path> list_location_files(const sfs::path& dir, const core::BackupLocationSpec& loc) {
  std::vector<sfs::path> out;
  std::error_code ec;
  sfs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    auto st = it->symlink_status(e);
    if (e || !sfs::is_regular_file(st)) continue;
    if (!loc.accepts(name_text(it->path()))) continue;
    out.push_back(it->path());
  }
  return out;
}

void accumulate_path_usage(const sfs::path& path, LocationUsage& usage) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    usage.size_bytes += static_cast<std::uint64_t>(st.st_size);
    std::error_code ec;
    // The link's own time for a link: lstat's, not the target's.
    auto t = sfs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    note_time(usage, t);
    return;
  }
  std::error_code ec;
  sfs::directory_iterator it(path, ec);
  if (ec) return;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    accumulate_path_usage(it->path(), usage);
  }
}

LocationUsage location_usage(const core::BackupLocationSpec& loc) {
  LocationUsage usage;
  if (loc.has_filter()) {
    for (const auto& p : list_location_files(loc.path, loc)) {
      ++usage.item_count;
      accumulate_path_usage(p, usage);
    }
    return usage;
  }
  std::error_code ec;
  sfs::directory_iterator it(loc.path, ec);
  if (ec) return usage;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() == ".DS_Store") continue;
    ++usage.item_count;
    accumulate_path_usage(it->path(), usage);
  }
  return usage;
}

std::string to_json(const BackupLocationInfo& info) {
  std::string out = "{\"id\":";
  json::write_string(out, info.id);
  out += ",\"path\":";
  json::write_string(out, info.path);
  out += fmt::format(",\"sizeBytes\":{},\"itemCount\":{},\"lastModified\":", info.size_bytes, info.item_count);
  if (info.last_modified) json::write_string(out, *info.last_modified);
  else out += "null";
  out += info.deletable ? ",\"deletable\":true}" : ",\"deletable\":false}";
  return out;
}

std::string to_json(const std::vector<BackupLocationInfo>& infos) {
  std::string out = "[";
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (i) out += ",";
    out += to_json(infos[i]);
  }
  return out + "]";
}

std::vector<BackupLocationInfo> list_backup_location_summaries() {
  std::vector<BackupLocationInfo> out;
  for (const auto& loc : core::list_app_storage_locations()) {
    BackupLocationInfo info{loc.id, text::to_valid_utf8(loc.path.native()), 0, 0, std::nullopt, loc.deletable};
    if (loc.id == "database") {
      // Through the backup list, as the database view shows it; always present.
      std::vector<DbBackupEntry> entries;
      try {
        entries = list_backup_files(paths::get_app_config_dir() / std::string(DB_FILE_NAME));
      } catch (const AppError& e) {
        spdlog::warn("读取数据库备份列表失败: {}", e.display());
      }
      for (const auto& e : entries) {
        info.size_bytes += e.size_bytes;
        ++info.item_count;
        if (!info.last_modified || e.created_at > *info.last_modified) info.last_modified = e.created_at;
      }
      out.push_back(std::move(info));
      continue;
    }
    LocationUsage usage = location_usage(loc);
    if (usage.item_count == 0) continue;
    info.size_bytes = usage.size_bytes;
    info.item_count = usage.item_count;
    if (usage.last_modified) info.last_modified = format_file_time_rfc3339(*usage.last_modified);
    out.push_back(std::move(info));
  }
  return out;
}

core::BackupLocationSpec find_backup_location(std::string_view id) {
  for (auto& loc : core::list_app_storage_locations())
    if (loc.id == id) return loc;
  throw AppError::invalid_input(fmt::format("未知的备份类别: {}", id));
}

namespace {
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Removes everything inside the open directory `dirfd`; entries are opened relative to it with
// O_NOFOLLOW, so a link swapped in meanwhile is removed as a link and never descended into.
std::error_code clear_directory_at(int dirfd, const sfs::path& shown) {
  int iter_fd = ::dup(dirfd);
  if (iter_fd < 0) return last_error();
  DIR* dir = ::fdopendir(iter_fd);
  if (!dir) {
    auto ec = last_error();
    ::close(iter_fd);
    return ec;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(dir);
  for (const auto& n : names) {
    struct stat st {};
    if (::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return last_error();
    }
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return last_error();
      auto ec = clear_directory_at(child, shown / n);
      ::close(child);
      if (ec) return ec;
      if (::unlinkat(dirfd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
    } else if (::unlinkat(dirfd, n.c_str(), 0) != 0 && errno != ENOENT) {
      return last_error();
    }
  }
  return {};
}
}  // namespace

void remove_tree_nofollow(const sfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw AppError::io(path, last_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw AppError::io(path, last_error());
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw AppError::io(path, last_error());
  auto ec = clear_directory_at(fd, path);
  ::close(fd);
  if (ec) throw AppError::io(path, ec);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throw AppError::io(path, last_error());
}

std::uint64_t delete_backup_location_contents(std::string_view id, const LocationLocks& locks) {
  const core::BackupLocationSpec loc = find_backup_location(id);
  if (!loc.deletable) throw AppError::invalid_input(fmt::format("备份类别 {} 不支持整体删除", id));
  std::shared_ptr<void> codex_guard, skills_guard;
  if (text::starts_with(loc.id, "codex") && locks.codex_history) codex_guard = locks.codex_history();
  if (loc.id == "skills" && locks.skills_write) skills_guard = locks.skills_write();

  const LocationUsage usage = location_usage(loc);
  if (loc.has_filter()) {
    for (const auto& file : list_location_files(loc.path, loc)) {
      std::error_code ec;
      sfs::remove(file, ec);
      if (ec) throw AppError::io(file, ec);
    }
  } else {
    struct stat st {};
    if (::lstat(loc.path.c_str(), &st) == 0) remove_tree_nofollow(loc.path);
  }
  skills_guard.reset();
  codex_guard.reset();
  spdlog::info("已删除备份类别 {}（{}），释放 {} 字节", loc.id, path_display(loc.path), usage.size_bytes);
  return usage.size_bytes;
}

}  // namespace vellmar::database
