// The notice a Codex switch attaches when it moves Codex between its two built-in model providers
// ("openai" and "custom"): Codex files its threads under the model provider, so the threads recorded under
// the previous one no longer show under the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/record.h"

namespace vellmar::services::provider {

// JSON: {"previousBucket", "currentBucket", "lockedThreads"}, in that order.
struct CodexHistorySplit {
  std::string previous_bucket_;
  std::string current_bucket_;
  std::uint64_t locked_threads_ = 0;
  bool operator==(const CodexHistorySplit&) const = default;
};
VELLMAR_RECORD(CodexHistorySplit);

// The model provider a config.toml text names: the top-level `model_provider` string, trimmed, when it is
// not blank; "openai" otherwise. None for a text that is not TOML.
std::optional<std::string> codex_model_provider_of(std::string_view config_text);

// The model provider of Codex's live config.toml; none when the file is missing, unreadable or not TOML.
std::optional<std::string> codex_current_model_provider();

// After a Codex switch from `previous`: a notice when history unification is off, the previous and the
// current model provider are "openai" and "custom" (either way round) and Codex's state databases hold at
// least one thread under the previous one. Never fails: every problem gives none.
std::optional<CodexHistorySplit> codex_history_provider_notice(const std::optional<std::string>& previous);

}  // namespace vellmar::services::provider
