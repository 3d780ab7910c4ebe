// Patch plans of Claude Code's settings.json that concern the "env" members a provider switch leaves as
// empty strings ("tombstones") instead of deleting them, so that a running Claude Code sees the value go
// away before the member does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/json_patch.h"

namespace vellmar::tools::claude_settings {

// The 38 env members a Claude switch owns: the 19 ANTHROPIC_ endpoint, token and model names (with
// CLAUDE_CODE_SUBAGENT_MODEL), the seven CLAUDE_CODE_USE_ cloud switches and 12 CLAUDE_CODE_ tuning
// switches. Exact and case-sensitive.
bool is_managed_claude_env_key(std::string_view key);

// Appends the rule that turns a removal of a managed env member into the empty string.
void add_claude_tombstone_selector(formats::JsonPatch& patch);

// One guarded removal of env.<name> per name, in order, each only while the member is exactly "".
formats::JsonPatch claude_tombstone_sweep_plan(const std::vector<std::string>& names);

}  // namespace vellmar::tools::claude_settings
