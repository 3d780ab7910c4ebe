#include "model/feature_config.h"

#include "core/text.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(LogConfig, "LogConfig",
                   field<&LogConfig::enabled_>("enabled").defaulted(),
                   field<&LogConfig::level_>("level").defaulted())

VELLMAR_RECORD_DEF(RectifierConfig, "RectifierConfig",
                   field<&RectifierConfig::enabled_>("enabled").defaulted(),
                   field<&RectifierConfig::request_thinking_signature_>("requestThinkingSignature").defaulted(),
                   field<&RectifierConfig::request_thinking_budget_>("requestThinkingBudget").defaulted(),
                   field<&RectifierConfig::request_media_fallback_>("requestMediaFallback").defaulted(),
                   field<&RectifierConfig::request_media_heuristic_>("requestMediaHeuristic").defaulted())

VELLMAR_RECORD_DEF(OptimizerConfig, "OptimizerConfig",
                   field<&OptimizerConfig::enabled_>("enabled").defaulted(),
                   field<&OptimizerConfig::thinking_optimizer_>("thinkingOptimizer").defaulted(),
                   field<&OptimizerConfig::cache_injection_>("cacheInjection").defaulted())

VELLMAR_RECORD_DEF(PrivacyFilterConfig, "PrivacyFilterConfig",
                   field<&PrivacyFilterConfig::enabled_>("enabled").defaulted(),
                   field<&PrivacyFilterConfig::filter_tool_results_>("filterToolResults").defaulted())

VELLMAR_RECORD_DEF(CopilotOptimizerConfig, "CopilotOptimizerConfig",
                   field<&CopilotOptimizerConfig::enabled_>("enabled").defaulted(),
                   field<&CopilotOptimizerConfig::request_classification_>("requestClassification").defaulted(),
                   field<&CopilotOptimizerConfig::tool_result_merging_>("toolResultMerging").defaulted(),
                   field<&CopilotOptimizerConfig::compact_detection_>("compactDetection").defaulted(),
                   field<&CopilotOptimizerConfig::deterministic_request_id_>("deterministicRequestId").defaulted(),
                   field<&CopilotOptimizerConfig::subagent_detection_>("subagentDetection").defaulted(),
                   field<&CopilotOptimizerConfig::warmup_downgrade_>("warmupDowngrade").defaulted(),
                   field<&CopilotOptimizerConfig::warmup_model_>("warmupModel").defaulted(),
                   field<&CopilotOptimizerConfig::strip_thinking_>("stripThinking").defaulted())

LogLevelFilter LogConfig::level_filter() const {
  if (!enabled_) return LogLevelFilter::Off;
  std::string level = text::to_lower_ascii(level_);
  if (level == "error") return LogLevelFilter::Error;
  if (level == "warn") return LogLevelFilter::Warn;
  if (level == "debug") return LogLevelFilter::Debug;
  if (level == "trace") return LogLevelFilter::Trace;
  return LogLevelFilter::Info;
}

}  // namespace vellmar::model
