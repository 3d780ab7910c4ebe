#include "tools/zcode/zcode_config.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"
#include "live/guarded_edit.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// An owner file without a usable pid, or a lock directory being taken, is left alone this long.
constexpr std::int64_t YOUNG_LOCK_MS = 100;
// A plain file at the lock path is deleted once this old.
constexpr std::int64_t STALE_FILE_MS = 30000;
// How far into the future a time stamp may lie and still count.
constexpr std::int64_t CLOCK_SKEW_MS = 300000;

// The configuration may carry secrets (MCP "env" and "headers", provider keys): created owner-only.
constexpr mode_t NEW_FILE_MODE = 0600;

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::error_code last_error() { return {errno, std::system_category()}; }

// A file time in milliseconds when it is after the epoch and not too far in the future.
std::optional<std::int64_t> valid_time_ms(const struct stat& st, std::int64_t now) {
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (st.st_mtim.tv_sec < 0 || (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0)) return std::nullopt;
  if (ms > now + CLOCK_SKEW_MS) return std::nullopt;
  return ms;
}

bool is_owner_file_name(const std::string& name) {
  return text::is_valid_utf8(name) && name.starts_with("owner-") && name.ends_with(".json");
}

// Deletes the owner file, then the lock directory when it is empty; failures are only logged.
void release_lock_paths(const sfs::path& owner_file, const sfs::path& lock_dir) {
  if (!owner_file.empty() && ::unlink(owner_file.c_str()) != 0 && errno != ENOENT)
    spdlog::warn("Failed to remove ZCode lock owner file '{}': {}", path_display(owner_file), last_error().message());
  if (::rmdir(lock_dir.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
    spdlog::warn("Failed to remove ZCode config lock dir '{}': {}", path_display(lock_dir), last_error().message());
}

// Clears a lock whose holder is gone; every failure here only leads to the next attempt.
void inspect_existing_lock(const sfs::path& lock_dir) {
  struct stat st {};
  if (::stat(lock_dir.c_str(), &st) != 0) return;
  std::int64_t now = now_ms();
  std::optional<std::int64_t> mtime = valid_time_ms(st, now);
  if (!S_ISDIR(st.st_mode)) {
    if (mtime && now - *mtime >= STALE_FILE_MS) ::unlink(lock_dir.c_str());
    return;
  }
  std::vector<std::string> owners;
  try {
    owners = list_zcode_lock_owners(lock_dir);
  } catch (const sfs::filesystem_error&) {
    return;
  }
  if (owners.size() == 1) {
    sfs::path owner = lock_dir / owners.front();
    if (zcode_lock_owner_is_stale(owner) && ::unlink(owner.c_str()) == 0) ::rmdir(lock_dir.c_str());
    return;
  }
  if (!mtime || now - *mtime < YOUNG_LOCK_MS) return;
  for (const std::string& name : owners) {
    if (!zcode_lock_owner_is_stale(lock_dir / name)) return;
  }
  // Every entry goes, whatever its name; listed first so the deletions do not disturb the listing.
  std::vector<sfs::path> entries;
  std::error_code ec;
  for (sfs::directory_iterator it(lock_dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const sfs::path& entry : entries) ::unlink(entry.c_str());
  ::rmdir(lock_dir.c_str());
}

// Creates our owner file exclusively and writes its content; the error, if any.
std::error_code create_owner_file(const sfs::path& owner_file, const std::string& content, bool& created) {
  int fd = ::open(owner_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  created = true;
  std::error_code err;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return err;
}

}  // namespace

sfs::path get_zcode_config_dir() {
  if (auto dir = settings::tool_dirs::get_config_dir_override(model::AppType::ZCode)) return *dir;
  return paths::get_home_dir() / ".zcode";
}

sfs::path get_zcode_cli_config_path() { return get_zcode_config_dir() / "cli" / "config.json"; }

std::mutex& zcode_config_mutex() {
  static std::mutex mutex;
  return mutex;
}

ZcodeConfigLock::ZcodeConfigLock(sfs::path lock_dir, sfs::path owner_file)
    : lock_dir_(std::move(lock_dir)), owner_file_(std::move(owner_file)) {}

ZcodeConfigLock::ZcodeConfigLock(ZcodeConfigLock&& other) noexcept
    : lock_dir_(std::move(other.lock_dir_)), owner_file_(std::move(other.owner_file_)), held_(other.held_) {
  other.held_ = false;
}

ZcodeConfigLock::~ZcodeConfigLock() {
  if (held_) release_lock_paths(owner_file_, lock_dir_);
}

sfs::path zcode_lock_dir_for(const sfs::path& target) {
  sfs::path dir = target;
  dir += ".lock";
  return dir;
}

ZcodeConfigLock acquire_zcode_config_lock(const sfs::path& target, const ZcodeLockTiming& timing) {
  using namespace std::chrono;
  const sfs::path lock_dir = zcode_lock_dir_for(target);
  const auto deadline = steady_clock::now() + timing.total_wait;

  const auto pid = static_cast<std::uint64_t>(::getpid());
  const std::int64_t created_at = now_ms();
  const auto nanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() % 1000000000;
  const std::string token = fmt::format("{}-{}-{}", pid, created_at, nanos);
  const std::string owner_name = "owner-" + token + ".json";
  const sfs::path owner_file = lock_dir / owner_name;
  const std::string content =
      fmt::format("{{\"pid\":{},\"createdAt\":{},\"token\":\"{}\"}}\n", pid, created_at, token);

  for (;;) {
    if (::mkdir(lock_dir.c_str(), 0755) == 0) {
      bool created = false;
      std::error_code err = create_owner_file(owner_file, content, created);
      std::vector<std::string> owners;
      if (!err) {
        try {
          owners = list_zcode_lock_owners(lock_dir);
        } catch (const sfs::filesystem_error& e) {
          err = e.code();
        }
      }
      if (!err && owners.size() == 1 && owners.front() == owner_name) return ZcodeConfigLock(lock_dir, owner_file);
      release_lock_paths(created ? owner_file : sfs::path(), lock_dir);
      if (err && err != std::errc::no_such_file_or_directory) throw AppError::io(lock_dir, err);
    } else if (errno == EEXIST) {
      inspect_existing_lock(lock_dir);
    } else {
      throw AppError::io(lock_dir, last_error());
    }
    if (steady_clock::now() >= deadline)
      throw AppError::config("Timed out waiting for ZCode config lock: " + path_display(lock_dir));
    std::this_thread::sleep_for(timing.pause);
  }
}

std::vector<std::string> list_zcode_lock_owners(const sfs::path& lock_dir) {
  std::vector<std::string> out;
  for (const sfs::directory_entry& entry : sfs::directory_iterator(lock_dir)) {
    std::string name = entry.path().filename().string();
    if (is_owner_file_name(name)) out.push_back(std::move(name));
  }
  return out;
}

bool zcode_process_is_alive(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
  // A child that has ended but was not reaped yet still answers; it has exited all the same.
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (stat_file && std::getline(stat_file, line)) {
    std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
  }
  return true;
}

bool zcode_lock_owner_is_stale(const sfs::path& owner_file) {
  std::ifstream in(owner_file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  const std::string text = ss.str();
  if (!text::is_valid_utf8(text)) return false;

  const std::int64_t now = now_ms();
  if (std::optional<json::value> parsed = json::try_parse(text); parsed && parsed->is_object()) {
    const json::object& obj = parsed->get_object();
    if (const json::value* pid = obj.if_contains("pid")) {
      std::optional<std::uint64_t> id;
      if (pid->is_uint64()) id = pid->get_uint64();
      else if (pid->is_int64() && pid->get_int64() > 0) id = static_cast<std::uint64_t>(pid->get_int64());
      if (id && *id > 0) return !zcode_process_is_alive(*id);
    }
    if (const json::value* created = obj.if_contains("createdAt"); created && created->is_number()) {
      double at = created->is_double() ? created->get_double()
                  : created->is_int64() ? static_cast<double>(created->get_int64())
                                        : static_cast<double>(created->get_uint64());
      if (std::isfinite(at) && at >= 0 && at <= static_cast<double>(now + CLOCK_SKEW_MS)) {
        double age = static_cast<double>(now) - at;
        return (age < 0 ? 0 : age) >= static_cast<double>(YOUNG_LOCK_MS);
      }
    }
  }
  struct stat st {};
  if (::stat(owner_file.c_str(), &st) != 0) return false;
  std::optional<std::int64_t> mtime = valid_time_ms(st, now);
  return mtime && now - *mtime >= YOUNG_LOCK_MS;
}

json::value read_zcode_cli_config(const sfs::path& path) {
  std::error_code ec;
  (void)sfs::status(path, ec);
  if (ec) return json::object();
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) return json::object();
  json::ParseError error;
  std::optional<json::value> parsed = json::try_parse(*text, &error);
  if (!parsed)
    throw AppError::config(fmt::format("Failed to parse ZCode CLI config: {}: {}", path_display(path), error.display()));
  return json::value(*parsed, {});
}

void zcode_create_parent_dir(const sfs::path& path) {
  sfs::path parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  sfs::create_directories(parent, ec);
  if (ec) throw AppError::io(parent, ec);
}

void zcode_write_mcp_servers(const sfs::path& path, std::string_view id, const std::optional<json::value>& entry) {
  json::value doc = read_zcode_cli_config(path);
  if (entry) {
    if (!doc.is_object()) throw AppError::config("ZCode CLI config root is not a JSON object");
    json::object& root = doc.get_object();
    if (!root.contains("mcp")) root["mcp"] = json::object();
    json::value& mcp = root["mcp"];
    if (!mcp.is_object()) throw AppError::config("ZCode CLI config 'mcp' is not a JSON object");
    if (!mcp.get_object().contains("servers")) mcp.get_object()["servers"] = json::object();
    json::value& servers = mcp.get_object()["servers"];
    if (!servers.is_object()) throw AppError::config("ZCode CLI config 'mcp.servers' is not a JSON object");
    servers.get_object()[id] = *entry;
  } else if (doc.is_object()) {
    json::value* mcp = doc.get_object().if_contains("mcp");
    json::value* servers = mcp && mcp->is_object() ? mcp->get_object().if_contains("servers") : nullptr;
    if (servers && servers->is_object()) servers->get_object().erase(id);
  }
  zcode_create_parent_dir(path);
  fs::atomic_write(path, json::to_pretty(doc), NEW_FILE_MODE);
  spdlog::debug("ZCode CLI config written to {}", path_display(path));
}

}  // namespace vellmar::tools
