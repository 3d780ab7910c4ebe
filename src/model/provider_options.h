// The small records nested in a provider's options: extra endpoints, Claude Desktop model routes, the
// reasoning options of Codex-through-Chat, and the local proxy's request overrides.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

// One additional endpoint URL of a provider.
struct CustomEndpoint {
  std::string url_;
  std::int64_t added_at_ = 0;              // Unix milliseconds
  std::optional<std::int64_t> last_used_;  // not stored by the providers table

  bool operator==(const CustomEndpoint&) const = default;
};
VELLMAR_RECORD(CustomEndpoint);

// One model route of a Claude Desktop provider in local routing mode; its key in the map is the model
// name Claude Desktop lists and requests.
struct ClaudeDesktopModelRoute {
  std::string model_;
  std::optional<std::string> label_override_;
  std::optional<bool> supports1m_;

  bool operator==(const ClaudeDesktopModelRoute&) const = default;
};
VELLMAR_RECORD(ClaudeDesktopModelRoute);

// How a Chat Completions provider takes reasoning parameters when it serves a Codex client.
struct CodexChatReasoningConfig {
  std::optional<bool> supports_thinking_;
  std::optional<bool> supports_effort_;
  std::optional<std::string> thinking_param_;
  std::optional<std::string> effort_param_;
  std::optional<std::string> effort_value_mode_;
  std::optional<std::string> output_format_;
  // The effort levels the requested model accepts ("zen" mode); filled by the forwarder, never JSON.
  std::optional<std::vector<std::string>> model_effort_levels_;

  bool operator==(const CodexChatReasoningConfig&) const = default;
};
VELLMAR_RECORD(CodexChatReasoningConfig);

// Extra headers and body members the local proxy applies to a provider's upstream requests.
struct LocalProxyRequestOverrides {
  std::map<std::string, std::string> headers_;
  std::optional<json::value> body_;

  bool operator==(const LocalProxyRequestOverrides&) const = default;
};
VELLMAR_RECORD(LocalProxyRequestOverrides);

}  // namespace vellmar::model
