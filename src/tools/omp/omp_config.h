// Oh My Pi's agent directory, its profiles, the size-limited reading of its files, the error values all
// Oh My Pi code shares, and the resolution of the API-key references of its provider entries.
//
// The agent directory holds "models.yml", "config.yml", "mcp.json" and optional ".env" files. Which
// directory that is depends on PI_CONFIG_DIR, the profile (OMP_PROFILE, else PI_PROFILE) and
// PI_CODING_AGENT_DIR; a per-application settings override replaces the whole resolution.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vellmar::tools {

// Largest Oh My Pi file the program reads or writes.
inline constexpr std::size_t OMP_MAX_FILE_BYTES = 1048576;

// The shared error values: AppError Config whose whole text is the key (the web UI translates it).
AppError omp_manual_edit_error();       // "omp.errors.manualEdit"
AppError omp_invalid_provider_error();  // "omp.errors.invalidProvider"
AppError omp_file_too_large_error();    // "omp.errors.fileTooLarge"

// The file's bytes; nothing when it does not exist. More than OMP_MAX_FILE_BYTES bytes is
// "omp.errors.fileTooLarge" (nothing past one byte over the limit is read); any other failure to open or
// read is AppError Io with the path.
std::optional<std::string> omp_read_file_limited(const std::filesystem::path& path);

// Nothing for an absent name, one that is empty after trimming, or exactly "default" after trimming;
// the trimmed name when it is a valid profile name (at most 64 bytes of lower-case ASCII letters,
// digits, ".", "_" and "-", starting with a letter or digit, not ending with ".", and not a reserved
// device name before its first "."); otherwise AppError Config "Invalid Oh My Pi profile: {}".
std::optional<std::string> validate_omp_profile_name(std::optional<std::string_view> name);

// OMP_PROFILE, or PI_PROFILE only when OMP_PROFILE is unset (an empty one hides it), through the check.
std::optional<std::string> omp_read_profile_env();

// The agent directory: base = home joined with the config directory text (".omp" when absent or empty,
// leading backslashes removed). A profile gives base/profiles/<profile>/agent. Otherwise the agent
// directory text decides: absent or empty, or naming the launch profile's own directory, gives
// base/agent; an absolute text is taken as it is; a relative one is joined onto the working directory
// (AppError Config "Cannot resolve Oh My Pi agent directory: {}" when that cannot be determined).
std::filesystem::path resolve_omp_agent_dir(const std::filesystem::path& home,
                                            const std::optional<std::string>& config_dir_text,
                                            const std::optional<std::string>& profile,
                                            const std::optional<std::string>& launch_profile,
                                            const std::optional<std::filesystem::path>& agent_dir_text);

// The agent directory from the environment: home, PI_CONFIG_DIR, the profile of `omp_read_profile_env`
// (its error passes), PI_PROFILE as launch profile (an invalid one counts as absent), PI_CODING_AGENT_DIR.
std::filesystem::path omp_config_dir_default();

// The settings override for "omp" when set, else `omp_config_dir_default`.
std::filesystem::path get_omp_config_dir();

// The value of the first line of a dotenv text that defines `name` (NAME=value, optional "export "
// prefix, white space trimmed around the line, the name and the value); nothing when no line does.
std::optional<std::string> lookup_env_file_value(std::string_view dotenv_text, std::string_view name);

// The key an Oh My Pi provider's API-key text stands for. A command reference ("!...") gives "" and is
// never run; a variable set (exact name) in the process environment gives its value; a variable name is
// then looked up in the ".env" files of the agent directory, the profile root and the home directory;
// anything else, or a name found nowhere, is the text itself. Never fails.
std::string resolve_omp_api_key(std::string_view text);

}  // namespace vellmar::tools
