// OpenCode's provider entries. OpenCode's configuration holds many providers at once, in two shapes: the
// legacy entries of the "provider" object (written as they are; recognised by "npm", "options" or "api")
// and the native entries of the "providers" object (held to the rules of opencode_native_rules.h). These
// functions write one entry, tell the shapes apart, take an entry out of a provider's stored settings and
// read all entries back. Every write is one edit of the configuration document (opencode_config.h): under
// `opencode_config_lock()`, refused when the file changed since it was read, written only when its text
// changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/record.h"
#include "model/record_extras.h"

namespace vellmar::tools {

// The "options" of a legacy entry; other keys are kept.
struct OpenCodeProviderOptions {
  std::optional<std::string> base_url_;  // "baseURL"
  std::optional<std::string> api_key_;
  std::optional<model::OrderedMap<std::string>> headers_;
  json::object other_;

  bool operator==(const OpenCodeProviderOptions&) const = default;
};
VELLMAR_RECORD(OpenCodeProviderOptions);

// A model of a legacy entry ("models" values): name, limit and options by name, the rest kept.
struct OpenCodeModel {
  std::optional<std::string> name_;
  std::optional<json::object> limit_;
  std::optional<json::object> options_;
  json::object other_;

  bool operator==(const OpenCodeModel&) const = default;
};
VELLMAR_RECORD(OpenCodeModel);

// A legacy entry. A member of the wrong type fails the whole decode (model::DecodeError).
struct OpenCodeProviderConfig {
  std::string npm_;  // empty when absent
  std::optional<std::string> name_;
  OpenCodeProviderOptions options_;
  model::OrderedMap<OpenCodeModel> models_;
  json::object other_;

  bool operator==(const OpenCodeProviderConfig&) const = default;
};
VELLMAR_RECORD(OpenCodeProviderConfig);

// Whether a fragment is native: the hint when given; else legacy when it is an object with "npm",
// "options" or "api", native when it has "package", "settings", "headers", "body" or "canonical", legacy
// otherwise (non-objects included).
bool opencode_detect_native_format(const json::value& fragment, std::optional<bool> hint);

struct OpenCodeFragment {
  json::value fragment;
  bool native = false;
};
// The entry to write for a provider. Settings that hold a whole OpenCode configuration ("$schema",
// "provider" or "providers") give that configuration's entry for `id` (logged as a warning): the native one
// when both shapes hold it and it is valid, else the legacy one. AppError Localized
// "provider.opencode.fragment_missing" when neither holds it but a "provider" or "providers" member
// exists. Any other settings are the fragment themselves. No I/O.
OpenCodeFragment opencode_read_provider_fragment(std::string_view id, const json::value& settings,
                                                 std::optional<bool> hint);

// Writes `fragment` under `id`: into "providers" when `native` (validated first:
// opencode_validate_native_provider), else into "provider". An existing entry keeps its place; a new one
// goes last. A given `default_model` becomes the root "model". Refusals, with nothing written: a legacy
// write whose id has a valid native entry ("provider.opencode.native_shadows_legacy"), a native write
// whose "providers" is not an object ("provider.opencode.providers_not_object"). A legacy "provider" that
// is not an object is replaced by one holding only the new entry (with a warning).
void opencode_write_provider(std::string_view id, const json::value& fragment, bool native,
                             const std::optional<std::string>& default_model = std::nullopt);

// One provider of OpenCode's configuration.
struct OpenCodeProviderEntry {
  std::string id;
  json::value fragment;
  bool native = false;
};
// Every legacy entry in file order, then every valid native entry (an invalid one is skipped with the
// warning "Invalid native OpenCode provider '{}' at {}, leaving its source untouched"); a native entry
// takes the place of the legacy entry of the same id. A missing file has none. Load errors are thrown.
std::vector<OpenCodeProviderEntry> opencode_read_native_providers();

// The same providers as one object, id to fragment.
json::object read_opencode_native_config();

}  // namespace vellmar::tools
