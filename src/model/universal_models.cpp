#include "model/universal_models.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(ClaudeModelConfig, "ClaudeModelConfig",
                   field<&ClaudeModelConfig::model_>("model"),
                   field<&ClaudeModelConfig::haiku_model_>("haikuModel"),
                   field<&ClaudeModelConfig::sonnet_model_>("sonnetModel"),
                   field<&ClaudeModelConfig::opus_model_>("opusModel"))

VELLMAR_RECORD_DEF(CodexModelConfig, "CodexModelConfig",
                   field<&CodexModelConfig::model_>("model"),
                   field<&CodexModelConfig::reasoning_effort_>("reasoningEffort"))

VELLMAR_RECORD_DEF(GeminiModelConfig, "GeminiModelConfig", field<&GeminiModelConfig::model_>("model"))

VELLMAR_RECORD_DEF(UniversalProviderModels, "UniversalProviderModels",
                   field<&UniversalProviderModels::claude_>("claude"),
                   field<&UniversalProviderModels::codex_>("codex"),
                   field<&UniversalProviderModels::gemini_>("gemini"))

}  // namespace vellmar::model
