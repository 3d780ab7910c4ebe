// Where Codex keeps its configuration, and the installed Codex desktop-app versions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vellmar::tools {

// The settings' override, else home + ".codex". It need not exist.
std::filesystem::path get_codex_config_dir();
// "config.toml" in that directory.
std::filesystem::path get_codex_config_path();
// Versions of the installed Codex desktop app: the "version" of each app bundle's codex-package.json, then
// the version folders (holding "codex.exe") under LOCALAPPDATA/OpenAI/Codex/bin. Never fails.
std::vector<std::string> list_codex_app_versions();

}  // namespace vellmar::tools
