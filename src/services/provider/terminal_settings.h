// How the provider terminal launch merges settings objects (and their `env` members) before it starts
// the tool with a provider's settings.
#pragma once

#include "core/json.h"

namespace vellmar::services::provider {

// Copies each member of `source`, in order, into `target`, skipping the keys that `exclude` holds (when
// given). A key the target already holds keeps its position and takes the new value; a new key goes to
// the end.
void copy_members_unless_excluded(const json::object& source, json::object& target,
                                  const json::object* exclude = nullptr);

}  // namespace vellmar::services::provider
