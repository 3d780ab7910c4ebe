#include "tools/codebuddy/codebuddy_dirs.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// CODEBUDDY_CONFIG_DIR when set, valid UTF-8 and not blank; trimmed.
std::optional<sfs::path> codebuddy_env_dir() {
  const char* raw = std::getenv("CODEBUDDY_CONFIG_DIR");
  if (!raw || !text::is_valid_utf8(raw)) return std::nullopt;
  std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return sfs::path(std::string(trimmed));
}

bool exists_at(const sfs::path& p) {
  std::error_code ec;
  return sfs::exists(sfs::status(p, ec)) && !ec;
}

}  // namespace

sfs::path get_codebuddy_config_dir() {
  if (auto dir = codebuddy_env_dir()) return *dir;
  return paths::get_home_dir() / ".codebuddy";
}

sfs::path get_codebuddy_mcp_config_path() {
  sfs::path dir = get_codebuddy_config_dir();
  sfs::path base = codebuddy_env_dir().value_or(paths::get_home_dir());
  const sfs::path candidates[] = {dir / ".mcp.json", dir / "mcp.json", base / ".codebuddy.json"};
  for (const sfs::path& c : candidates)
    if (exists_at(c)) return c;
  return candidates[0];
}

}  // namespace vellmar::tools
