// The argument record of a direct write of Claude Code's settings: the planned settings patch, the Claude
// settings of the provider it comes from, and what the write reports back.
#pragma once

#include "core/json.h"
#include "formats/json_patch.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::services::direct {

struct ClaudeDirectRequest {
  // The patch of the Claude settings file; none writes no settings and only commits.
  std::optional<formats::JsonPatch> patch_;
  // The provider's own Claude settings the patch was planned from, when the provider has them.
  std::optional<json::value> settings_source_;
  // Filled by the write: the files it wrote, in write order.
  std::vector<std::filesystem::path> written_files_;
  // Filled by the write: the environment members it left as empty strings, with the value each held.
  std::map<std::string, json::value> tombstone_keys_;
};

// Moves `patch` into a new request and copies `settings_source` into it when present; the result list and
// the key map start empty.
ClaudeDirectRequest new_claude_direct_request(const std::optional<json::value>& settings_source,
                                              std::optional<formats::JsonPatch> patch);

}  // namespace vellmar::services::direct
