// The switches of logging and of the proxy's request filters and optimizers, kept as compact JSON in the
// settings table and exchanged with the web UI. Every field has a default, so an empty or partial object
// reads as a complete record.
#pragma once

#include "model/record.h"

#include <string>

namespace vellmar::model {

// The log output's threshold chosen by a LogConfig.
enum class LogLevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogConfig {
  bool enabled_ = true;
  std::string level_ = "info";

  bool operator==(const LogConfig&) const = default;

  // Off when disabled; otherwise the level named by `level` compared without case ("error", "warn",
  // "info", "debug", "trace"), any other text meaning info.
  LogLevelFilter level_filter() const;
};
VELLMAR_RECORD(LogConfig);

// The forwarder's request rectifiers.
struct RectifierConfig {
  bool enabled_ = true;
  bool request_thinking_signature_ = true;
  bool request_thinking_budget_ = true;
  bool request_media_fallback_ = true;
  bool request_media_heuristic_ = true;

  bool operator==(const RectifierConfig&) const = default;
};
VELLMAR_RECORD(RectifierConfig);

// The thinking optimizer and prompt-cache breakpoint injection.
struct OptimizerConfig {
  bool enabled_ = false;
  bool thinking_optimizer_ = true;
  bool cache_injection_ = true;

  bool operator==(const OptimizerConfig&) const = default;
};
VELLMAR_RECORD(OptimizerConfig);

struct PrivacyFilterConfig {
  bool enabled_ = false;
  bool filter_tool_results_ = false;

  bool operator==(const PrivacyFilterConfig&) const = default;
};
VELLMAR_RECORD(PrivacyFilterConfig);

// The Copilot request optimizers; read only, never written by this program.
struct CopilotOptimizerConfig {
  bool enabled_ = true;
  bool request_classification_ = true;
  bool tool_result_merging_ = true;
  bool compact_detection_ = true;
  bool deterministic_request_id_ = true;
  bool subagent_detection_ = true;
  bool warmup_downgrade_ = true;
  std::string warmup_model_ = "gpt-5-mini";
  bool strip_thinking_ = true;

  bool operator==(const CopilotOptimizerConfig&) const = default;
};
VELLMAR_RECORD(CopilotOptimizerConfig);

}  // namespace vellmar::model
