#include "core/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"

namespace vellmar::json_file {

namespace sfs = std::filesystem;

namespace detail {

ReadBytes read_bytes(const sfs::path& path) {
  ReadBytes out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      out.missing = true;
    } else {
      out.reason = std::error_code(errno, std::generic_category()).message();
    }
    return out;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.reason = std::error_code(errno, std::generic_category()).message();
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.bytes = std::move(data);
  return out;
}

void quarantine(const sfs::path& path, std::string_view label, const std::string& reason) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  sfs::path aside = path;
  aside += ".unreadable-" + std::to_string(ms);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    spdlog::warn("[{}] {} 读不了（{}），已改名为 {} 保留，按空表继续", label, path_display(path), reason,
                 path_display(aside));
    fs::unprotect_file(path);
    return;
  }
  std::error_code ec(errno, std::generic_category());
  spdlog::warn("[{}] {} 读不了（{}），改名保留也失败（{}），按空表继续", label, path_display(path), reason,
               ec.message());
  // The service goes on with an empty store, but its next save must not replace the user's file.
  fs::protect_file(path, ec);
}

void clear_protection(const sfs::path& path) {
  if (fs::is_protected_file(path)) fs::unprotect_file(path);
}

}  // namespace detail

json::value sort_json_keys(const json::value& v) { return json::sort_keys(v); }

void write_json_sorted(const sfs::path& path, const json::value& value, std::optional<mode_t> mode) {
  if (path.has_parent_path()) fs::create_parent_dirs(path.parent_path(), mode);
  fs::atomic_write(path, json::to_pretty(sort_json_keys(value)), mode);
}

void save_live_state(const sfs::path& dir, const json::value& state) {
  fs::persist_temp_file(
      fs::write_temp_file(dir / std::string(live_state_file_name), json::to_pretty(state), 0600, true));
}

}  // namespace vellmar::json_file
