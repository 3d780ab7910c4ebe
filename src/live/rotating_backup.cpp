#include "live/rotating_backup.h"

#include "core/atomic_write.h"
#include "core/error.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace vellmar::live {

namespace sfs = std::filesystem;

namespace {

constexpr mode_t BACKUP_FILE_MODE = 0600;

std::string local_backup_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// An entry that cannot be inspected is no free name either.
bool backup_name_taken(const sfs::path& p) {
  std::error_code ec;
  sfs::file_status st = sfs::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return true;
  return sfs::exists(st);
}

void prune_backups(const RotatingBackup& backup, std::size_t keep) {
  struct Entry {
    sfs::path path;
    sfs::file_time_type modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  sfs::directory_iterator it(backup.dir_, ec);
  if (ec) throw AppError::io(backup.dir_, ec);
  for (sfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw AppError::io(backup.dir_, ec);
    std::string ext = it->path().extension().string();
    if (std::find(backup.counted_.begin(), backup.counted_.end(), ext) == backup.counted_.end()) continue;
    std::error_code time_ec;
    sfs::file_time_type modified = sfs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    entries.push_back({it->path(), modified});
  }
  if (entries.size() <= keep) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  for (std::size_t i = 0; i + keep < entries.size(); ++i) {
    std::error_code rm_ec;
    sfs::remove(entries[i].path, rm_ec);
    if (rm_ec) spdlog::warn(fmt::runtime(backup.removal_warning_), entries[i].path.string(), rm_ec.message());
  }
}

}  // namespace

sfs::path write_rotating_backup(const RotatingBackup& backup, std::string_view text, std::size_t keep) {
  fs::create_parent_dirs(backup.dir_, BACKUP_FILE_MODE);
  std::string stamp = local_backup_stamp();
  sfs::path target = backup.dir_ / (backup.prefix_ + "_" + stamp + backup.extension_);
  for (unsigned n = 1; backup_name_taken(target); ++n) {
    target = backup.dir_ / fmt::format("{}_{}_{}{}", backup.prefix_, stamp, n, backup.extension_);
  }
  fs::atomic_write(target, text, BACKUP_FILE_MODE);
  prune_backups(backup, keep);
  return target;
}

}  // namespace vellmar::live
