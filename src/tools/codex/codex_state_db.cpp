#include "tools/codex/codex_state_db.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <zstd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/sqlite.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

std::atomic<bool> codex_wsl_db_warned{false};

std::optional<std::string> codex_sqlite_home_setting(std::string_view config_text) {
  try {
    formats::TomlDocument doc = formats::TomlDocument::parse(config_text);
    return formats::toml_nonblank_string(doc.root().get("sqlite_home"));
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
}

// One candidate's count; none when it cannot be opened or queried. Opened read-only without URI names:
// the path comes from a setting, and neither a missing file nor a "file:" text may create anything.
std::optional<std::int64_t> codex_count_in(const sfs::path& db_path, std::string_view provider_id) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  database::Connection db(raw);
  if (rc != SQLITE_OK) return std::nullopt;
  sqlite3_busy_timeout(db, 2000);
  try {
    database::Statement stmt(db, "SELECT COUNT(*) FROM threads WHERE model_provider = ?1");
    stmt.bind(1, provider_id);
    if (!stmt.step()) return std::nullopt;
    return stmt.get_int64(0);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<sfs::path> codex_state_db_paths(const sfs::path& codex_home, std::string_view config_text) {
  std::vector<sfs::path> out{codex_home / CODEX_STATE_DB_FILE};
  std::optional<std::string> folder = codex_sqlite_home_setting(config_text);
  if (!folder) {
    const char* env = std::getenv("CODEX_SQLITE_HOME");
    std::string_view trimmed = env ? text::trim(env) : std::string_view();
    if (!trimmed.empty()) folder = std::string(trimmed);
  }
  if (folder) {
    sfs::path candidate = paths::expand_tilde_path(*folder) / CODEX_STATE_DB_FILE;
    if (candidate.lexically_normal() != out.front().lexically_normal()) out.push_back(std::move(candidate));
  }
  return out;
}

bool codex_state_db_allowed(const sfs::path& db_path) {
  if (!fs::is_wsl_path(db_path)) return true;
  if (!codex_wsl_db_warned.exchange(true))
    spdlog::warn("Skipping Codex state DB on a WSL path (Windows cannot lock it): {}", path_display(db_path));
  return false;
}

std::optional<std::uint64_t> codex_state_db_count_threads(const sfs::path& codex_home, std::string_view config_text,
                                                          std::string_view provider_id) {
  std::optional<std::uint64_t> total;
  for (const sfs::path& candidate : codex_state_db_paths(codex_home, config_text)) {
    std::error_code ec;
    sfs::file_status st = sfs::status(candidate, ec);
    if (ec || !sfs::exists(st)) continue;
    if (!codex_state_db_allowed(candidate)) continue;
    auto count = codex_count_in(candidate, provider_id);
    if (!count) continue;
    total = total.value_or(0) + static_cast<std::uint64_t>(*count < 0 ? 0 : *count);
  }
  return total;
}

bool is_compressed_rollout_file(const sfs::path& path) {
  std::string name = path.filename().string();
  return text::is_valid_utf8(name) && text::ends_with(name, ".jsonl.zst");
}

void write_rollout_file(const sfs::path& path, std::string_view content) {
  std::error_code ec;
  std::optional<sfs::file_time_type> mtime;
  if (auto t = sfs::last_write_time(path, ec); !ec) mtime = t;

  std::string compressed;
  std::string_view bytes = content;
  if (is_compressed_rollout_file(path)) {
    compressed.resize(ZSTD_compressBound(content.size()));
    std::size_t n = ZSTD_compress(compressed.data(), compressed.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(n)) throw AppError::io(path, std::make_error_code(std::errc::io_error));
    compressed.resize(n);
    bytes = compressed;
  }
  fs::atomic_write(path, bytes, 0600);

  if (!mtime) return;
  sfs::last_write_time(path, *mtime, ec);
  if (ec) spdlog::warn("Failed to restore mtime of {}: {}", path_display(path), ec.message());
}

}  // namespace vellmar::tools
