// Structural containment of a JSON snippet (a common configuration fragment shared by providers) in a
// provider's settings, and taking the snippet's contribution back out of them.
#pragma once

#include <string_view>

#include "core/json.h"

namespace vellmar::live {

// Objects: every snippet member present with a containing value (extra members allowed). Arrays: each
// snippet element matched, in order, with the first unmatched target element containing it. Scalars: same
// kind (non-negative integer, negative integer, floating point kept apart) and equal.
bool json_value_contains(const json::value& target, const json::value& snippet);

// Removes from `target` what `snippet` contributes: array elements one by one, objects recursively, and
// scalars that are contained; members and arrays left empty go too. Nothing happens unless both are
// objects; members the snippet does not name are never touched.
void subtract_json_snippet(json::value& target, const json::value& snippet);

// The JSON value of a snippet the user typed; one that does not parse throws AppError Message with
// `invalid_text` followed by the reader's message.
json::value parse_json_snippet(std::string_view snippet, std::string_view invalid_text);

}  // namespace vellmar::live
