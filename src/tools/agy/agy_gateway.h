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

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::tools {

// The Antigravity official sign-in card: category "official", or meta `providerType` exactly
// "google-official".
bool is_agy_official_provider(const model::Provider& provider);

// "openai" when the gateway's `wireProtocol` text value is exactly "openai", else "genai" (also without
// a gateway object).
std::string agy_wire_protocol(const json::object* gateway);

// The wire protocol of a provider's settingsConfig: agy_wire_protocol of its "gateway" object, so
// " openai " (trimmed) is "openai" and "OpenAI" is "genai".
std::string agy_gateway_wire_protocol(const json::value& settings);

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

// The endpoint a gateway uses when the settings name none: the public Gemini API origin.
inline constexpr std::string_view AGY_DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com";

// What a provider writes into the gateway config.json, as top-level members.
struct AgyGatewayProjection {
  // {"gateway": {...}} plus "models" (the catalogue without effort variants) when there is one.
  json::object gateway_config_;
  // {"caCertPath": path} when the gateway names a CA certificate, else empty.
  json::object ca_config_;
  // The catalogue with effort variants expanded.
  std::optional<json::object> model_catalog_;

  // Two empty objects and no catalogue: the official sign-in, or settings without a key.
  bool is_empty() const { return gateway_config_.empty() && ca_config_.empty() && !model_catalog_; }
};

// The direct projection of (already checked) settings. Empty for the official sign-in and without a text
// `env.GEMINI_API_KEY`. The "gateway" object holds, in order, "enabled" true, "url" (normalised
// GOOGLE_GEMINI_BASE_URL, else AGY_DEFAULT_BASE_URL), "apiKey", "wireProtocol" and, when not empty,
// "customHeaders": the gateway's headers, plus "x-goog-api-key" with the key under "genai" unless a header
// of that name in any ASCII case is already there. Never fails.
AgyGatewayProjection agy_project_gateway(const json::value& settings, bool is_official);

// parse_agy_provider_settings, then agy_project_gateway of the checked copy. Throws the check's AppError.
AgyGatewayProjection build_agy_live_settings(const json::value& settings, bool is_official);

// The projection that points Antigravity at the local proxy: "gateway" {"enabled": true, "url": `base_url`
// without trailing "/" + "/agy", "apiKey": `api_key`, "wireProtocol": the projection's as stored, else
// "genai"}; "models" the projection's expanded catalogue, only when the protocol is exactly "openai". No
// CA member and no catalogue.
AgyGatewayProjection agy_project_routed_gateway(const AgyGatewayProjection& projection, std::string_view base_url,
                                                std::string_view api_key);

// Appends `models` (catalogue entries) to the "list" array of the projection's "models" member, only when
// there are some and the projection's gateway protocol is exactly "openai"; nothing when "models" is not
// an object or "list" not an array.
void append_agy_openai_models(AgyGatewayProjection& settings, const std::vector<json::value>& models);

// The projection that routes `provider` through the local proxy at `base_url` (the placeholder key
// "PROXY_MANAGED"), with `models` appended for an "openai" gateway. Refused, in this order, with AppError
// Message: the official sign-in ("Antigravity 的官方登录不能走路由 (An Antigravity official login cannot be
// routed)"), settings that fail the check (the check's display text), no API key
// ("「{name}」没有 API Key，不能走路由 (\"{name}\" has no API key and cannot be routed)") and a gateway with a
// custom CA certificate ("「{name}」用了自定义 CA 证书，只能直连 (\"{name}\" uses a custom CA certificate
// and can only connect directly)"); a blank or null `caCertPath` names no certificate.
AgyGatewayProjection build_agy_routed_settings(const model::Provider& provider, std::string_view base_url,
                                               const std::vector<json::value>& models);

// The key of a stable sort that puts the entries of `target` first: false for an entry whose string
// "modelId", without its effort suffix (agy_base_model_id), equals `target`; true for every other entry.
// Without a target every key is false (the order stays).
bool agy_model_first_key(const std::optional<std::string>& target, const json::value& entry);

// Trimmed, trailing "/" removed, then one "/v1beta" suffix, else one "/v1", then trailing "/" again.
std::string normalize_agy_base_url(std::string_view url);

// The gateway's `customHeaders` in document order: names trimmed, values as text values; pairs with an
// empty name or value are dropped.
std::vector<std::pair<std::string, std::string>> agy_custom_headers(const json::object* gateway);

// "Low", "Medium", "High", "XHigh" for those levels, "Max" for any other.
std::string_view agy_effort_label(std::string_view level);

// A display name split into its base and a trailing effort label: "Pro (High)" gives ("Pro", " (High)");
// a name without a known label (ASCII case-insensitive) gives (name, "").
std::pair<std::string, std::string> strip_agy_effort_label(std::string_view name);

// The model of a variant id "<model>@<level>" (level one of low, medium, high, xhigh, max; model not
// empty); any other id itself; none for none.
std::optional<std::string> agy_base_model_id(const std::optional<std::string>& model_id);

// The Gemini-style model list the proxy serves for the provider: {"models": [{"name": "models/<id>",
// "supportedGenerationMethods", "displayName", "inputTokenLimit", "outputTokenLimit", "thinking"}]},
// the default model's variants first. None without a catalogue.
std::optional<json::object> agy_models_listing(const json::value& settings);

// One catalogue entry rewritten for a stack member: "modelId" becomes `routed_id` of the entry's id (the
// caller's routed model id of the member), "displayName" the entry's name (else its id) with the effort
// label moved behind the member's name in full-width parentheses: "Pro（Member） (High)". None for an
// entry that is not an object with a string "modelId".
std::optional<json::object> agy_stack_member_entry(const json::value& entry,
                                                   const std::function<std::string(std::string_view)>& routed_id,
                                                   std::string_view member_name);

// The string "modelId"s of the entries, in order; entries without one are skipped.
std::vector<std::string> collect_model_ids(const json::array& entries);

// Checks an Antigravity provider's settings before they are rendered and answers the checked copy. For
// the official sign-in the key and endpoint of `env` are left out of the copy (the account supplies them).
// Throws AppError: the localized "gemini.validation.invalid_env" / "...invalid_config" for an `env` or
// `config` of the wrong shape, Config for credentials, endpoint or model that are not single-line
// strings, "gemini.validation.missing_api_key" for an endpoint without a key, "agy.gateway.invalid" for a
// bad gateway member and "agy.gateway.model_options" for bad options of a model.
json::value parse_agy_provider_settings(const json::value& settings, bool is_official);

// The `modelId`s of the catalogue the provider's settings render to (effort variants expanded), in
// order. Empty when the settings do not pass `parse_agy_provider_settings`, carry no key (they render no
// gateway then) or list no models.
std::vector<std::string> agy_model_ids(const json::value& settings);

// The provider can be served through the local proxy: not the official sign-in, its settings pass the
// check, carry a key, and its gateway names no custom CA certificate.
bool is_agy_routable(const model::Provider& provider);

}  // namespace vellmar::tools
