// DeepSeek Harness keeps its configuration in one directory (the DSH directory) as YAML: a patch file
// "cordis.patch.yml" per profile under "profiles", a home-level patch and a credentials document. This
// module finds the directory, the built-in profiles and their patch files, the primary profile (the one
// whose failures are errors), reads the documents as text and collects the MCP entries of all profiles.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/yaml_doc.h"

namespace vellmar::tools {

inline constexpr std::string_view dsh_patch_file_name = "cordis.patch.yml";
inline constexpr std::string_view dsh_credentials_file_name = ".credentials.yaml";
inline constexpr std::string_view dsh_mcp_package_name = "@deepseek-ai/dsh-mcp-client";
// The built-in profiles in reading order; "web" and "desktop" count whether or not their files exist.
inline constexpr std::string_view dsh_builtin_profiles[] = {"web", "desktop", "headless", "acp"};

// The settings override for dsh, else DSH_HOME when set and not empty, else home + ".dsh". Touches no disk.
std::filesystem::path get_dsh_config_dir();
// DSH directory + "cordis.patch.yml".
std::filesystem::path dsh_home_patch_path();
// DSH directory + "profiles" + profile + "cordis.patch.yml".
std::filesystem::path dsh_profile_patch_path(std::string_view profile);
// The final component of the patch path's parent as UTF-8; "profile" when there is none.
std::string dsh_profile_name(const std::filesystem::path& patch_path);
// The first of web, desktop, headless, acp whose patch file exists (profiles that are links to an
// earlier one count once), else web's patch path.
std::filesystem::path dsh_primary_profile_patch();
// web and desktop always, headless and acp when their files exist, with profile directories that resolve
// to an earlier one dropped; in built-in order.
std::vector<std::filesystem::path> dsh_known_profile_patches();
// The primary profile's patch path, then the other known patch paths whose files exist.
std::vector<std::filesystem::path> dsh_profile_patch_files();
// The whole file as UTF-8; empty text when it does not exist; AppError Io for any other failure.
std::string read_file_to_string(const std::filesystem::path& path);
// The MCP plugin entries ("name" "@deepseek-ai/dsh-mcp-client", at top level or inside an "insert"
// sequence) of all profiles, the first one read for each server name. A read error fails; a profile
// that does not parse fails when it is the primary one and is skipped with a warning otherwise.
std::vector<formats::yaml::Value> dsh_collect_mcp_entries();

// Paths compared component by component.
bool dsh_same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vellmar::tools
