// An Antigravity provider's gateway settings as the routing code reads them: the official sign-in test,
// the gateway's wire protocol, the model catalogue its settings describe, and whether the provider can be
// served through the local proxy.
//
// The settings are the provider's `settingsConfig`: `env.GEMINI_API_KEY` (the key), and a `gateway`
// object with `wireProtocol`, `caCertPath`, `models`, `defaultModel` and `modelOptions`. A text value is a
// JSON string trimmed of white space; an empty result or another type counts as absent.
#pragma once

#include "core/json.h"
#include "model/provider.h"

#include <optional>
#include <string>
#include <vector>

namespace vellmar::tools {

// The Antigravity official sign-in card: category "official", or meta `providerType` exactly
// "google-official".
bool is_agy_official_provider(const model::Provider& provider);

// "openai" when the gateway's `wireProtocol` text value is exactly "openai", else "genai" (also without
// a gateway object).
std::string agy_wire_protocol(const json::object* gateway);

// The gateway settings of a provider's settings object.
struct AgyGatewayConfig {
  std::string wire_protocol_;  // "genai" or "openai"

  bool operator==(const AgyGatewayConfig&) const = default;
};
// The `gateway` member of the settings when it is an object; none otherwise.
std::optional<AgyGatewayConfig> parse_agy_gateway_config(const json::value& settings);

// The model catalogue of a gateway object: {"defaultModelId", "list"}; none without a gateway object or
// without a model id. With `expand_variants` a model with effort variants is listed once per variant
// ("<id>@<level>") instead of under its plain id, and the default id names the default variant.
std::optional<json::object> agy_project_models(const json::object* gateway, bool expand_variants);

// The `modelId`s of the catalogue the provider's settings render to (effort variants expanded), in
// order. Empty when the settings carry no key (they render no gateway then) or no models.
std::vector<std::string> agy_model_ids(const json::value& settings);

// The provider can be served through the local proxy: not the official sign-in, its settings carry a
// key, and its gateway names no custom CA certificate.
bool is_agy_routable(const model::Provider& provider);

}  // namespace vellmar::tools
