#include "model/provider_options.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(CustomEndpoint, "CustomEndpoint",
                   field<&CustomEndpoint::url_>("url"),
                   field<&CustomEndpoint::added_at_>("addedAt"),
                   field<&CustomEndpoint::last_used_>("lastUsed"))

VELLMAR_RECORD_DEF(ClaudeDesktopModelRoute, "ClaudeDesktopModelRoute",
                   field<&ClaudeDesktopModelRoute::model_>("model"),
                   field<&ClaudeDesktopModelRoute::label_override_>("labelOverride"),
                   field<&ClaudeDesktopModelRoute::supports1m_>("supports1m"))

VELLMAR_RECORD_DEF(CodexChatReasoningConfig, "CodexChatReasoningConfig",
                   field<&CodexChatReasoningConfig::supports_thinking_>("supportsThinking"),
                   field<&CodexChatReasoningConfig::supports_effort_>("supportsEffort"),
                   field<&CodexChatReasoningConfig::thinking_param_>("thinkingParam"),
                   field<&CodexChatReasoningConfig::effort_param_>("effortParam"),
                   field<&CodexChatReasoningConfig::effort_value_mode_>("effortValueMode"),
                   field<&CodexChatReasoningConfig::output_format_>("outputFormat"))

VELLMAR_RECORD_DEF(LocalProxyRequestOverrides, "LocalProxyRequestOverrides",
                   field<&LocalProxyRequestOverrides::headers_>("headers").defaulted().omit_if_empty(),
                   field<&LocalProxyRequestOverrides::body_>("body"))

}  // namespace vellmar::model
