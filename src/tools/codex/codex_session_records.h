// The records of Codex's session logs (`rollout-*.jsonl`, one JSON object per line) and of its session
// index (`session_index.jsonl`), as the Codex session reader decodes them. Each record reads one JSON
// object (`model::from_text<T>(line)`): keys match exactly, unknown keys are read and dropped, a known key
// given twice fails the record, and only the keys marked required below must be present.
//
// Several members hold "text or content parts": a text, or a list of `CodexContentItem`; null and an
// object read as an empty list, true, false and numbers fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "model/record.h"

namespace vellmar::tools {

// One content part; all five members are texts.
struct CodexContentItem {
  std::optional<std::string> type_;
  std::optional<std::string> text_;
  std::optional<std::string> image_url_;
  std::optional<std::string> data_;
  std::optional<std::string> mime_type_;

  bool operator==(const CodexContentItem&) const = default;
};
VELLMAR_RECORD(CodexContentItem);

// A text, or the content parts in their order.
using CodexTextOrParts = std::variant<std::string, std::vector<CodexContentItem>>;

}  // namespace vellmar::tools

namespace vellmar::model {
// Present members only: null gives an empty list here, not an absent member.
template <>
struct Codec<std::optional<tools::CodexTextOrParts>> {
  static void decode(const json::value& v, Ctx& ctx, std::optional<tools::CodexTextOrParts>& out);
  static json::value encode(const std::optional<tools::CodexTextOrParts>& in);
};
}  // namespace vellmar::model

namespace vellmar::tools {

// One line of a session log; `payload` is required.
struct CodexLogLine {
  std::optional<std::string> timestamp_;
  json::value payload_;

  bool operator==(const CodexLogLine&) const = default;
};
VELLMAR_RECORD(CodexLogLine);

// The type and payload of a log line.
struct CodexLogHead {
  std::optional<std::string> type_;
  std::optional<json::value> payload_;

  bool operator==(const CodexLogHead&) const = default;
};
VELLMAR_RECORD(CodexLogHead);

struct CodexEventPayload {
  std::optional<std::string> turn_id_;
  std::optional<std::string> reason_;
  std::optional<json::value> thread_settings_;
  std::optional<json::value> info_;

  bool operator==(const CodexEventPayload&) const = default;
};
VELLMAR_RECORD(CodexEventPayload);

struct CodexTurnContextPayload {
  std::optional<std::string> turn_id_;
  std::optional<std::string> model_;

  bool operator==(const CodexTurnContextPayload&) const = default;
};
VELLMAR_RECORD(CodexTurnContextPayload);

struct CodexTokenUsage {
  std::optional<std::uint64_t> input_tokens_;
  std::optional<std::uint64_t> cached_input_tokens_;
  std::optional<std::uint64_t> cache_write_input_tokens_;
  std::optional<std::uint64_t> output_tokens_;
  std::optional<std::uint64_t> reasoning_output_tokens_;

  bool operator==(const CodexTokenUsage&) const = default;
};
VELLMAR_RECORD(CodexTokenUsage);

struct CodexUsageRecordPayload {
  std::optional<std::string> turn_id_;
  std::optional<CodexTokenUsage> turn_token_usage_;

  bool operator==(const CodexUsageRecordPayload&) const = default;
};
VELLMAR_RECORD(CodexUsageRecordPayload);

struct CodexGoalPayload {
  std::optional<std::string> objective_;
  std::optional<std::string> status_;

  bool operator==(const CodexGoalPayload&) const = default;
};
VELLMAR_RECORD(CodexGoalPayload);

struct CodexMessagePayload {
  std::optional<std::string> id_;
  std::optional<std::string> role_;
  std::optional<CodexTextOrParts> content_;
  std::optional<std::string> phase_;

  bool operator==(const CodexMessagePayload&) const = default;
};
VELLMAR_RECORD(CodexMessagePayload);

struct CodexReasoningPayload {
  std::optional<std::string> id_;
  std::optional<CodexTextOrParts> summary_;
  std::optional<CodexTextOrParts> content_;

  bool operator==(const CodexReasoningPayload&) const = default;
};
VELLMAR_RECORD(CodexReasoningPayload);

struct CodexAgentMessagePayload {
  std::optional<std::string> id_;
  std::optional<std::string> author_;
  std::optional<CodexTextOrParts> content_;

  bool operator==(const CodexAgentMessagePayload&) const = default;
};
VELLMAR_RECORD(CodexAgentMessagePayload);

struct CodexFunctionCallPayload {
  std::optional<std::string> id_;
  std::optional<std::string> name_;
  std::optional<std::string> namespace_;
  std::optional<std::string> arguments_;
  std::optional<std::string> call_id_;

  bool operator==(const CodexFunctionCallPayload&) const = default;
};
VELLMAR_RECORD(CodexFunctionCallPayload);

struct CodexCustomCallPayload {
  std::optional<std::string> id_;
  std::optional<std::string> name_;
  std::optional<std::string> input_;
  std::optional<std::string> call_id_;

  bool operator==(const CodexCustomCallPayload&) const = default;
};
VELLMAR_RECORD(CodexCustomCallPayload);

struct CodexOutputPayload {
  std::optional<std::string> id_;
  std::optional<std::string> call_id_;
  std::optional<CodexTextOrParts> output_;

  bool operator==(const CodexOutputPayload&) const = default;
};
VELLMAR_RECORD(CodexOutputPayload);

// A call with an action and a status (web search, local shell).
struct CodexActionPayload {
  std::optional<std::string> id_;
  std::optional<std::string> call_id_;
  std::optional<std::string> status_;
  std::optional<json::value> action_;

  bool operator==(const CodexActionPayload&) const = default;
};
VELLMAR_RECORD(CodexActionPayload);

// A duration in two parts.
struct CodexItemDuration {
  std::optional<std::uint64_t> secs_;
  std::optional<std::uint32_t> nanos_;

  bool operator==(const CodexItemDuration&) const = default;
};
VELLMAR_RECORD(CodexItemDuration);

// The `item` of an item-completed event; `type` is required. Members whose form differs between item
// kinds are kept as JSON.
struct CodexRawItem {
  std::string type_;
  std::optional<std::string> id_;
  std::optional<json::value> command_;
  std::optional<std::string> cwd_;
  std::optional<json::value> parsed_cmd_;
  std::optional<std::string> status_;
  std::optional<std::int64_t> exit_code_;
  std::optional<CodexItemDuration> duration_;
  std::optional<std::string> aggregated_output_;
  std::optional<json::value> source_;
  std::optional<json::value> changes_;
  std::optional<std::string> server_;
  std::optional<std::string> tool_;
  std::optional<json::value> arguments_;
  std::optional<json::value> result_;
  std::optional<std::string> path_;
  std::optional<std::string> kind_;
  std::optional<std::string> query_;
  std::optional<json::value> action_;
  std::optional<std::string> phase_;

  bool operator==(const CodexRawItem&) const = default;
};
VELLMAR_RECORD(CodexRawItem);

// The result of an MCP tool call.
struct CodexMcpResult {
  std::optional<CodexTextOrParts> content_;
  std::optional<bool> is_error_;

  bool operator==(const CodexMcpResult&) const = default;
};
VELLMAR_RECORD(CodexMcpResult);

struct CodexLegacyMeta {
  std::optional<std::int64_t> exit_code_;
  std::optional<double> duration_seconds_;

  bool operator==(const CodexLegacyMeta&) const = default;
};
VELLMAR_RECORD(CodexLegacyMeta);

// A tool output given as an object with its own metadata; `output` is required.
struct CodexLegacyOutput {
  std::string output_;
  std::optional<CodexLegacyMeta> metadata_;

  bool operator==(const CodexLegacyOutput&) const = default;
};
VELLMAR_RECORD(CodexLegacyOutput);

// One line of `session_index.jsonl`; both members are required.
struct CodexSessionIndexEntry {
  std::string id_;
  std::string thread_name_;

  bool operator==(const CodexSessionIndexEntry&) const = default;
};
VELLMAR_RECORD(CodexSessionIndexEntry);

}  // namespace vellmar::tools
