// The answer of Copilot's automatic model selection, as the proxy reads it: a session token and the
// model chosen, both required, and when the token expires. Keys match exactly; unknown keys are dropped
// and a known key given twice fails the answer (`model::from_text<CopilotAutoResponse>(body)`).
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "model/record.h"

namespace vellmar::tools {

struct CopilotAutoResponse {
  std::string session_token_;
  std::string selected_model_;
  std::optional<json::value> expires_at_;  // as the answer gives it

  bool operator==(const CopilotAutoResponse&) const = default;
};
VELLMAR_RECORD(CopilotAutoResponse);

}  // namespace vellmar::tools
