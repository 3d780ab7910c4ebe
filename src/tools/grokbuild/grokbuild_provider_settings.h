// The provider settings a Grok Build config.toml names: the entry of "model" chosen by "models"."default".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::tools {

struct GrokBuildProviderSettings {
  std::string default_model;  // "models"."default", trimmed
  std::string model;          // trimmed
  std::string base_url;       // trailing "/" removed
  std::string name;           // trimmed
  std::string api_backend;    // trimmed
  std::optional<std::string> api_key;  // trimmed, non-blank
  std::optional<std::string> env_key;  // trimmed, non-blank
  std::int64_t context_window = 0;
  bool operator==(const GrokBuildProviderSettings&) const = default;
};

// None when the text does not parse or a required value (model, base_url, name, api_backend,
// context_window) is missing or of another type.
std::optional<GrokBuildProviderSettings> grokbuild_provider_settings(std::string_view config_text);

}  // namespace vellmar::tools
