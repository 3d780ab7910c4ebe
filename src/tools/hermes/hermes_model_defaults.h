// Hermes' default model after a provider switch: the `model` section of config.yaml is pointed at the
// provider just switched to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

// The first model id of a Hermes provider's settings: `models[0].id`, trimmed, when it is a non-blank text.
std::optional<std::string> hermes_first_model_id(const json::value& settings);

// Sets `provider` of the `model` section to the provider's id and `default` to its first model (kept as it
// was when the provider has none); every other key of the section stays. Returns the backup path of the
// write, if one was made. AppError Config "Hermes model section is not a mapping" for a section of another
// shape; the reader's and the writer's AppError pass.
std::optional<std::string> apply_hermes_switch_model_defaults(std::string_view provider_id, const json::value& settings);

}  // namespace vellmar::tools
