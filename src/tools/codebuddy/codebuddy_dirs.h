// Where CodeBuddy keeps its configuration and its MCP file.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// CODEBUDDY_CONFIG_DIR (trimmed, valid UTF-8, non-empty), else home + ".codebuddy".
std::filesystem::path get_codebuddy_config_dir();
// The first existing of: CodeBuddy dir + ".mcp.json", CodeBuddy dir + "mcp.json", base + ".codebuddy.json"
// (base: CODEBUDDY_CONFIG_DIR, else home); the first of them when none exists.
std::filesystem::path get_codebuddy_mcp_config_path();

}  // namespace vellmar::tools
