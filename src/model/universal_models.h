// A universal provider's model choices per tool family (its "models" key). Model names and reasoning
// efforts are free text, taken as they stand.
#pragma once

#include "model/record.h"

#include <optional>
#include <string>

namespace vellmar::model {

struct ClaudeModelConfig {
  std::optional<std::string> model_;
  std::optional<std::string> haiku_model_;
  std::optional<std::string> sonnet_model_;
  std::optional<std::string> opus_model_;

  bool operator==(const ClaudeModelConfig&) const = default;
};
VELLMAR_RECORD(ClaudeModelConfig);

struct CodexModelConfig {
  std::optional<std::string> model_;
  std::optional<std::string> reasoning_effort_;

  bool operator==(const CodexModelConfig&) const = default;
};
VELLMAR_RECORD(CodexModelConfig);

struct GeminiModelConfig {
  std::optional<std::string> model_;

  bool operator==(const GeminiModelConfig&) const = default;
};
VELLMAR_RECORD(GeminiModelConfig);

struct UniversalProviderModels {
  std::optional<ClaudeModelConfig> claude_;
  std::optional<CodexModelConfig> codex_;
  std::optional<GeminiModelConfig> gemini_;

  bool operator==(const UniversalProviderModels&) const = default;
};
VELLMAR_RECORD(UniversalProviderModels);

}  // namespace vellmar::model
