// The native ("providers") form of an OpenCode provider entry: the field rules OpenCode holds such an entry
// to, and the check that names the first field breaking them as a dotted path ("settings",
// "models.gpt.limit"). A native entry that fails the check is never written and is skipped when the
// providers are read back. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

// A JSON number whose double value is finite.
bool json_is_finite_number(const json::value& v);
// An object whose member values are all strings ({} passes).
bool json_is_string_map(const json::value& v);
// A JSON number with no fractional part and a magnitude of at most 9007199254740991 (2^53 - 1).
bool json_is_safe_integer(const json::value& v);
// An array whose elements are all strings ([] passes).
bool is_string_array(const json::value& v);

// The provider-level "settings" object: timeout (false or a finite number), chunkTimeout, compaction,
// transport ("websocket" or "http").
bool opencode_valid_provider_settings(const json::value& v);
// A cost object: required finite input and output, optional tier {type: "context", size} and cache
// {read, write}.
bool opencode_valid_cost_entry(const json::value& v);

// The first field of a native entry that breaks the rules: "" when the entry is not an object, a member
// name ("headers"), "models", "models.<id>" or "models.<id>.<member>"; none when the entry is valid.
// Members the rules do not name are allowed.
std::optional<std::string> opencode_find_invalid_native_field(const json::value& provider);
bool opencode_is_valid_native_provider(const json::value& provider);

// Refuses an invalid native entry: AppError Localized "provider.opencode.native_not_object" (not an object)
// or "provider.opencode.native_invalid_field" (naming the field's path).
void opencode_validate_native_provider(std::string_view id, const json::value& provider);

}  // namespace vellmar::tools
