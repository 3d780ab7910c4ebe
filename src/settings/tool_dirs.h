// Where the managed tools keep their configuration: the resolvers owned by the ground floor (Claude Code,
// Antigravity, CodeBuddy, Kimi Code, VoziRid Code) and the installed Codex desktop-app versions.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/app_type.h"

namespace vellmar::tool_dirs {

// The settings give the per-application configuration-directory overrides. The settings module installs
// this hook (raw override text for an application, or none); until then no application has an override.
using ConfigDirOverrideHook = std::function<std::optional<std::string>(app::AppType)>;
void set_config_dir_override_hook(ConfigDirOverrideHook hook);

// The application's configuration-directory override: only claude, codex, gemini, grokbuild, opencode,
// openclaw, hermes, pi, dsh, omp and zcode have one. Trimmed; blank is none; "~", "~/..." and "~\..." are
// expanded to the home directory.
std::optional<std::filesystem::path> get_config_dir_override(app::AppType app);

// The override, else home + ".claude".
std::filesystem::path get_claude_config_dir();
// home + ".gemini" + "antigravity"; nothing moves it.
std::filesystem::path get_agy_config_dir();
// CODEBUDDY_CONFIG_DIR (trimmed, valid UTF-8, non-empty), else home + ".codebuddy".
std::filesystem::path get_codebuddy_config_dir();
// The first existing of: CodeBuddy dir + ".mcp.json", CodeBuddy dir + "mcp.json", base + ".codebuddy.json"
// (base: CODEBUDDY_CONFIG_DIR, else home); the first of them when none exists.
std::filesystem::path get_codebuddy_mcp_config_path();
// KIMI_CODE_HOME when set and not empty (taken as it is), else home + ".kimi-code". Kimi Code has no
// settings override.
std::filesystem::path kimi_code_home();
// VoziRid Code's data directory: the first of VOZIRID_DATA_DIR and VARUD_DATA_DIR that is valid UTF-8 and
// not blank (trimmed), else home + ".vozirid".
std::filesystem::path get_mcode_dir();
// The override, else home + ".config" + "opencode".
std::filesystem::path get_opencode_config_dir();
// The override; else, under a test home, home + ".hermes"; else HERMES_HOME (trimmed, not blank); else
// LOCALAPPDATA (trimmed, not blank) + "hermes"; else home + "AppData" + "Local" + "hermes".
std::filesystem::path get_hermes_config_dir();
// Versions of the installed Codex desktop app: the "version" of each app bundle's codex-package.json, then
// the version folders (holding "codex.exe") under LOCALAPPDATA/OpenAI/Codex/bin. Never fails.
std::vector<std::string> list_codex_app_versions();

// The override, else home + ".codex" / ".gemini" / ".grok". None of them needs to exist.
std::filesystem::path get_codex_config_dir();
std::filesystem::path get_gemini_config_dir();
std::filesystem::path get_grokbuild_config_dir();
// Codex's "config.toml" and the Gemini CLI's "settings.json" in those directories.
std::filesystem::path get_codex_config_path();
std::filesystem::path get_gemini_settings_path();

}  // namespace vellmar::tool_dirs
