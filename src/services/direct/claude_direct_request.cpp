#include "services/direct/claude_direct_request.h"

#include <utility>

namespace vellmar::services::direct {

ClaudeDirectRequest new_claude_direct_request(const std::optional<json::value>& settings_source,
                                              std::optional<formats::JsonPatch> patch) {
  ClaudeDirectRequest request;
  request.patch_ = std::move(patch);
  if (settings_source) request.settings_source_ = *settings_source;
  return request;
}

}  // namespace vellmar::services::direct
