#include "tools/omp/omp_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "model/app_type.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"

extern char** environ;

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// First character an ASCII letter or "_", then only ASCII letters, digits and "_".
bool is_variable_name(std::string_view s) {
  if (s.empty() || !(is_ascii_alpha(s[0]) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

// Device names that a profile directory must not be called on Windows, whatever its extension.
bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && is_ascii_digit(upper[3]))
    return true;
  return false;
}

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  return std::string(raw);
}

// A dotenv value as the key: a quoted value is the text up to the closing quote (or the end), kept as it
// is; any other value is cut at its first "#" and trimmed.
std::string unquote_env_value(std::string_view value) {
  if (!value.empty() && (value[0] == '"' || value[0] == '\'' || value[0] == '`')) {
    std::string_view rest = value.substr(1);
    auto close = rest.find(value[0]);
    return std::string(close == std::string_view::npos ? rest : rest.substr(0, close));
  }
  auto hash = value.find('#');
  if (hash != std::string_view::npos) value = value.substr(0, hash);
  return std::string(text::trim(value));
}

// The value of the first environment variable whose name is exactly `name`: set when it is valid UTF-8
// and not empty; the search stops at that first variable either way.
std::optional<std::string> exact_environment_value(std::string_view name) {
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    auto eq = item.find('=');
    if (eq == std::string_view::npos || item.substr(0, eq) != name) continue;
    std::string_view value = item.substr(eq + 1);
    if (value.empty() || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

AppError omp_manual_edit_error() { return AppError::config("omp.errors.manualEdit"); }
AppError omp_invalid_provider_error() { return AppError::config("omp.errors.invalidProvider"); }
AppError omp_file_too_large_error() { return AppError::config("omp.errors.fileTooLarge"); }

std::optional<std::string> omp_read_file_limited(const sfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw AppError::io(path, std::error_code(errno, std::generic_category()));
  }
  std::string out;
  std::array<char, 65536> buf{};
  // One byte past the limit is enough to know the file is too large.
  while (out.size() <= OMP_MAX_FILE_BYTES) {
    std::size_t want = std::min(buf.size(), OMP_MAX_FILE_BYTES + 1 - out.size());
    ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw AppError::io(path, std::error_code(err, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > OMP_MAX_FILE_BYTES) throw omp_file_too_large_error();
  return out;
}

std::optional<std::string> validate_omp_profile_name(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  std::string_view trimmed = text::trim(*name);
  if (trimmed.empty() || trimmed == "default") return std::nullopt;
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '.' || c == '_' || c == '-';
  };
  bool valid = trimmed.size() <= 64 && ((trimmed[0] >= 'a' && trimmed[0] <= 'z') || is_ascii_digit(trimmed[0])) &&
               trimmed.back() != '.';
  for (char c : trimmed) valid = valid && allowed(c);
  if (valid && is_reserved_device_name(trimmed.substr(0, trimmed.find('.')))) valid = false;
  if (!valid) throw AppError::config(fmt::format("Invalid Oh My Pi profile: {}", trimmed));
  return std::string(trimmed);
}

std::optional<std::string> omp_read_profile_env() {
  std::optional<std::string> raw = env_text("OMP_PROFILE");
  if (!raw) raw = env_text("PI_PROFILE");
  if (!raw) return validate_omp_profile_name(std::nullopt);
  return validate_omp_profile_name(text::to_valid_utf8(*raw));
}

sfs::path resolve_omp_agent_dir(const sfs::path& home, const std::optional<std::string>& config_dir_text,
                                const std::optional<std::string>& profile,
                                const std::optional<std::string>& launch_profile,
                                const std::optional<sfs::path>& agent_dir_text) {
  std::string_view name = config_dir_text && !config_dir_text->empty() ? std::string_view(*config_dir_text) : ".omp";
  name.remove_prefix(std::min(name.find_first_not_of('\\'), name.size()));
  sfs::path base = home / sfs::path(std::string(name));
  if (profile) return base / "profiles" / *profile / "agent";
  if (!agent_dir_text) return base / "agent";
  if (agent_dir_text->empty()) return base / "agent";
  if (launch_profile && *agent_dir_text == base / "profiles" / *launch_profile / "agent") return base / "agent";
  if (agent_dir_text->is_absolute()) return *agent_dir_text;
  std::error_code ec;
  sfs::path cwd = sfs::current_path(ec);
  if (ec) throw AppError::config(fmt::format("Cannot resolve Oh My Pi agent directory: {}", ec.message()));
  return cwd / *agent_dir_text;
}

sfs::path omp_config_dir_default() {
  std::optional<std::string> config_dir = env_text("PI_CONFIG_DIR");
  if (config_dir && !text::is_valid_utf8(*config_dir)) config_dir.reset();
  std::optional<std::string> profile = omp_read_profile_env();
  std::optional<std::string> launch_profile;
  if (std::optional<std::string> raw = env_text("PI_PROFILE")) {
    try {
      launch_profile = validate_omp_profile_name(text::to_valid_utf8(*raw));
    } catch (const AppError&) {
      // An invalid launch profile only counts as absent.
    }
  }
  std::optional<sfs::path> agent_dir;
  if (const char* raw = std::getenv("PI_CODING_AGENT_DIR")) agent_dir = sfs::path(raw);
  return resolve_omp_agent_dir(paths::get_home_dir(), config_dir, profile, launch_profile, agent_dir);
}

sfs::path get_omp_config_dir() {
  if (auto dir = settings::tool_dirs::get_config_dir_override(model::AppType::Omp)) return *dir;
  return omp_config_dir_default();
}

std::optional<std::string> lookup_env_file_value(std::string_view dotenv_text, std::string_view name) {
  std::size_t pos = 0;
  while (pos < dotenv_text.size()) {
    auto nl = dotenv_text.find('\n', pos);
    std::string_view line =
        dotenv_text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? dotenv_text.size() : nl + 1;
    line = text::trim(line);
    if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trim(line.substr(0, eq)) == name) return std::string(text::trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::string resolve_omp_api_key(std::string_view text) {
  if (!text.empty() && text[0] == '!') return {};
  if (auto value = exact_environment_value(text)) return *value;
  if (!is_variable_name(text)) return std::string(text);

  // Candidate dotenv files; one whose directory cannot be resolved is skipped.
  std::vector<sfs::path> candidates;
  try {
    candidates.push_back(get_omp_config_dir() / ".env");
  } catch (const AppError&) {
  }
  sfs::path home = paths::get_home_dir();
  try {
    std::optional<std::string> config_dir = env_text("PI_CONFIG_DIR");
    if (config_dir && !text::is_valid_utf8(*config_dir)) config_dir.reset();
    sfs::path agent = resolve_omp_agent_dir(home, config_dir, omp_read_profile_env(), std::nullopt, std::nullopt);
    candidates.push_back(agent.parent_path() / ".env");
  } catch (const AppError&) {
  }
  candidates.push_back(home / ".env");

  for (const sfs::path& file : candidates) {
    std::optional<std::string> content;
    try {
      content = omp_read_file_limited(file);
    } catch (const AppError&) {
      continue;
    }
    if (!content || !text::is_valid_utf8(*content)) continue;
    std::optional<std::string> value = lookup_env_file_value(*content, text);
    if (!value) continue;
    std::string key = unquote_env_value(*value);
    if (!key.empty()) return key;
  }
  return std::string(text);
}

}  // namespace vellmar::tools
