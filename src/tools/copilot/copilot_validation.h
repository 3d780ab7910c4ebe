// The settings check of a Copilot CLI provider, run whenever the provider service validates one and before
// a terminal is opened with a provider's settings. Pure; every failure is a localized AppError.
#pragma once

#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

// In order: the settings are an object ("copilot.validation.not_object"); "reasoningEffort" is absent,
// null, blank, or (trimmed) one of none, minimal, low, medium, high, xhigh, max
// ("copilot.validation.invalid_reasoning_effort"); with a "provider" key the bring-your-own-model checks
// (the provider id rule, an object "provider" with an http(s) "baseUrl", a non-empty "models" array of
// objects, no control characters in the built entries); else "env", when present, an object of strings
// (null values skipped) without control characters, carriage return and line feed allowed only in
// COPILOT_PROVIDER_HEADERS.
void copilot_validate_config(std::string_view provider_id, const json::value& settings);

}  // namespace vellmar::tools
