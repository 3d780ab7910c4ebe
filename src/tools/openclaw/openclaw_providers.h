// OpenClaw's providers: the members of "providers" in the "models" section of openclaw.json, one per
// provider id. OpenClaw holds every enabled provider at once, so a write adds or replaces one member and
// leaves the others alone. All file access goes through openclaw_config.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "model/openclaw.h"
#include "model/record.h"
#include "model/record_extras.h"
#include "tools/openclaw/openclaw_config.h"

namespace vellmar::model {
struct Provider;
}  // namespace vellmar::model

namespace vellmar::tools {

// One provider. Written as baseUrl, apiKey, api (each left out when absent), models and headers (left out
// when empty), then every other member it was read with, in reading order.
struct OpenClawProviderConfig {
  std::optional<std::string> base_url_;
  std::optional<std::string> api_key_;
  std::optional<std::string> api_;
  std::vector<model::OpenClawModelEntry> models_;
  model::OrderedMap<std::string> headers_;
  json::object other_;

  bool operator==(const OpenClawProviderConfig&) const = default;
};
VELLMAR_RECORD(OpenClawProviderConfig);

// Sets providers[id] to `settings` (in place when present, else last). A missing "models" becomes
// {"mode": "merge", "providers": {}}; a "models" or "providers" that is not an object becomes an empty one.
// Only the "models" section of the file is rewritten. The errors of write_openclaw_section.
OpenClawWriteOutcome openclaw_write_provider(std::string_view id, const json::value& settings);

// Takes providers[id] out (the last member moves into its place). Nothing is written when the file has no
// such member or the path to it is not made of objects.
OpenClawWriteOutcome remove_openclaw_provider(std::string_view id);

// A copy of "providers" (id to raw value, file order); {} when the root, "models" or "providers" is not an
// object. Read errors are thrown.
json::object read_openclaw_providers();

// The providers that decode as OpenClawProviderConfig, in file order; the others are skipped with the
// warning "Failed to parse OpenClaw provider '{}': {}". Read errors are thrown.
std::vector<std::pair<std::string, OpenClawProviderConfig>> read_openclaw_provider_configs();

// Makes a stored OpenClaw provider live: its settings decoded and written back in the record's form; when
// they do not decode (logged as a warning) but are an object with "baseUrl", "api" or "models", written as
// they are; otherwise AppError Message "OpenClaw provider '{}' has invalid config structure for live
// config (must contain 'baseUrl', 'api', or 'models')". The write's errors are thrown.
void openclaw_apply_provider_live(const model::Provider& provider);

}  // namespace vellmar::tools
