#include "settings/tool_dirs.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"

namespace vellmar::tool_dirs {

namespace sfs = std::filesystem;
using app::AppType;

namespace {

std::mutex hook_mutex;
ConfigDirOverrideHook& override_hook() {
  static ConfigDirOverrideHook hook;
  return hook;
}

bool has_override_setting(AppType app) {
  switch (app) {
    case AppType::Claude:
    case AppType::Codex:
    case AppType::Gemini:
    case AppType::GrokBuild:
    case AppType::OpenCode:
    case AppType::OpenClaw:
    case AppType::Hermes:
    case AppType::Pi:
    case AppType::Dsh:
    case AppType::Omp:
    case AppType::ZCode: return true;
    default: return false;
  }
}

// The variable's value when set, valid UTF-8 and not blank; trimmed.
std::optional<sfs::path> trimmed_env_dir(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !text::is_valid_utf8(raw)) return std::nullopt;
  std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return sfs::path(std::string(trimmed));
}

std::optional<sfs::path> codebuddy_env_dir() { return trimmed_env_dir("CODEBUDDY_CONFIG_DIR"); }

bool exists_at(const sfs::path& p) {
  std::error_code ec;
  return sfs::exists(sfs::status(p, ec)) && !ec;
}

std::optional<std::string> bundle_version(const sfs::path& package_file) {
  std::ifstream in(package_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto doc = json::try_parse(ss.str());
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::value* v = doc->as_object().if_contains("version");
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

void set_config_dir_override_hook(ConfigDirOverrideHook hook) {
  std::lock_guard lock(hook_mutex);
  override_hook() = std::move(hook);
}

std::optional<sfs::path> get_config_dir_override(AppType app) {
  if (!has_override_setting(app)) return std::nullopt;
  ConfigDirOverrideHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = override_hook();
  }
  if (!hook) return std::nullopt;
  std::optional<std::string> raw = hook(app);
  if (!raw) return std::nullopt;
  std::string_view trimmed = text::trim(*raw);
  if (trimmed.empty()) return std::nullopt;
  return paths::expand_tilde_path(trimmed);
}

sfs::path get_claude_config_dir() {
  if (auto o = get_config_dir_override(AppType::Claude)) return *o;
  return paths::get_home_dir() / ".claude";
}

sfs::path get_agy_config_dir() { return paths::get_home_dir() / ".gemini" / "antigravity"; }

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

sfs::path kimi_code_home() {
  const char* raw = std::getenv("KIMI_CODE_HOME");
  if (raw && *raw) return sfs::path(raw);
  return paths::get_home_dir() / ".kimi-code";
}

sfs::path get_mcode_dir() {
  if (auto dir = trimmed_env_dir("VOZIRID_DATA_DIR")) return *dir;
  if (auto dir = trimmed_env_dir("VARUD_DATA_DIR")) return *dir;
  return paths::get_home_dir() / ".vozirid";
}

sfs::path get_opencode_config_dir() {
  if (auto o = get_config_dir_override(AppType::OpenCode)) return *o;
  return paths::get_home_dir() / ".config" / "opencode";
}

sfs::path get_hermes_config_dir() {
  if (auto o = get_config_dir_override(AppType::Hermes)) return *o;
  if (paths::test_home_override()) return paths::get_home_dir() / ".hermes";
  auto lossy_env_dir = [](const char* name) -> std::optional<sfs::path> {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    std::string value = text::to_valid_utf8(raw);
    std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return sfs::path(std::string(trimmed));
  };
  if (auto dir = lossy_env_dir("HERMES_HOME")) return *dir;
  if (auto base = lossy_env_dir("LOCALAPPDATA")) return *base / "hermes";
  return paths::get_home_dir() / "AppData" / "Local" / "hermes";
}

std::vector<std::string> list_codex_app_versions() {
  std::vector<std::string> versions;
  const sfs::path app_folders[] = {"/Applications", paths::get_home_dir() / "Applications"};
  for (const char* bundle : {"ChatGPT.app", "Codex.app"}) {
    for (const sfs::path& folder : app_folders) {
      sfs::path package = folder / bundle / "Contents" / "Resources" / "codex-cli" / "codex-package.json";
      if (auto v = bundle_version(package)) versions.push_back(std::move(*v));
    }
  }
  if (const char* local = std::getenv("LOCALAPPDATA")) {
    sfs::path bin = sfs::path(local) / "OpenAI" / "Codex" / "bin";
    std::error_code ec;
    for (sfs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code exists_ec;
      if (!sfs::exists(it->path() / "codex.exe", exists_ec) || exists_ec) continue;
      std::string name = it->path().filename().native();
      if (text::is_valid_utf8(name)) versions.push_back(std::move(name));
    }
  }
  return versions;
}

sfs::path get_codex_config_dir() {
  if (auto o = get_config_dir_override(AppType::Codex)) return *o;
  return paths::get_home_dir() / ".codex";
}

sfs::path get_gemini_config_dir() {
  if (auto o = get_config_dir_override(AppType::Gemini)) return *o;
  return paths::get_home_dir() / ".gemini";
}

sfs::path get_grokbuild_config_dir() {
  if (auto o = get_config_dir_override(AppType::GrokBuild)) return *o;
  return paths::get_home_dir() / ".grok";
}

sfs::path get_codex_config_path() { return get_codex_config_dir() / "config.toml"; }

sfs::path get_gemini_settings_path() { return get_gemini_config_dir() / "settings.json"; }

}  // namespace vellmar::tool_dirs
