// Where the GitHub Copilot command line keeps its configuration, and the upgrade of a provider's settings
// from the older environment-variable form.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

// COPILOT_HOME exactly as set (no trimming, no "~" expansion) when it is set and not empty, else home +
// ".copilot". Never fails; the directory need not exist.
std::filesystem::path get_copilot_config_dir();

// Header lines ("Name: value", one per line; a literal "\n" also separates lines) in order of first
// occurrence; lines without a colon or with a blank name are skipped, a repeated name keeps its first
// position and takes the later value.
json::object parse_copilot_header_lines(std::string_view text);

// Settings of the environment form (an "env" object of COPILOT_PROVIDER_* variables and COPILOT_MODEL,
// no object "provider") turned into {"provider": {...}, "models": [...], <other keys but "env">}. None
// when there is nothing to upgrade: not an object, an object "provider" already, no "env" object, or no
// usable COPILOT_PROVIDER_BASE_URL. Only strings that are not blank count, trimmed. Never fails.
std::optional<json::object> copilot_settings_from_env(const json::value& settings);
// The name the provider list calls it by.
inline std::optional<json::object> copilot_build_provider_env(const json::value& settings) {
  return copilot_settings_from_env(settings);
}

}  // namespace vellmar::tools
