// What the Copilot CLI currently uses, in a provider's settings shape.
#pragma once

#include "core/json.h"

namespace vellmar::tools {

// {"env": {"COPILOT_MODEL": model}} from settings.json's "model" (a non-blank string) unless that model is
// prefixed ("name/...") with the name of a provider listed in providers.json; {"env": {}} otherwise.
// Missing settings.json: AppError localized "copilot.config.missing"; its read and parse errors pass
// through; providers.json that cannot be read counts as listing no provider.
json::value copilot_read_live_config();

}  // namespace vellmar::tools
