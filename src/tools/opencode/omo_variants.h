// The two agent plug-ins of OpenCode that take a configuration file of their own, OMO and OMO Slim. Their
// providers are OpenCode providers of category "omo" / "omo-slim"; the current one of each category is
// made live by writing three members of its settings ("agents", "categories" where the variant has them,
// "otherFields") into the plug-in's file in OpenCode's configuration directory.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

struct OmoVariant {
  std::string_view default_file_name;
  std::array<std::string_view, 4> file_names;  // in order of preference; empty entries are unused
  std::string_view category;
  std::string_view provider_id_prefix;
  std::string_view plugin_package;
  std::array<std::string_view, 2> plugin_names;  // empty entries are unused
  std::string_view label;
  std::string_view import_name;
  bool has_categories = false;
};

inline constexpr OmoVariant OMO_STANDARD = {
    "oh-my-openagent.jsonc",
    {"oh-my-openagent.jsonc", "oh-my-openagent.json", "oh-my-opencode.jsonc", "oh-my-opencode.json"},
    "omo",
    "omo-",
    "oh-my-openagent@latest",
    {"oh-my-openagent", "oh-my-opencode"},
    "OMO",
    "Imported",
    true,
};

inline constexpr OmoVariant OMO_SLIM = {
    "oh-my-opencode-slim.jsonc",
    {"oh-my-opencode-slim.jsonc", "oh-my-opencode-slim.json", "", ""},
    "omo-slim",
    "omo-slim-",
    "oh-my-opencode-slim@latest",
    {"oh-my-opencode-slim", ""},
    "OMO Slim",
    "Imported Slim",
    false,
};

inline constexpr std::array<const OmoVariant*, 2> OMO_VARIANTS = {&OMO_STANDARD, &OMO_SLIM};

// The variant of a provider category ("omo", "omo-slim"), or none.
const OmoVariant* omo_variant_for_category(std::string_view category);

// What one provider puts into a variant's file; every part is absent when the settings are not an object.
struct OmoProviderParts {
  std::optional<json::value> agents;
  std::optional<json::value> categories;  // always absent for a variant without categories
  std::optional<json::value> other_fields;

  bool operator==(const OmoProviderParts&) const = default;
};

OmoProviderParts omo_provider_parts(const json::value& settings, const OmoVariant& variant);

}  // namespace vellmar::tools
