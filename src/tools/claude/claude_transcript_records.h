// The records of Claude Code's session transcripts (one JSON object per line) that the session search
// reads when it indexes a transcript. Each record reads one JSON object (`model::from_text<T>(line)`):
// keys match exactly, unknown keys are read and dropped, a known key given twice fails the record, and no
// key is required.
//
// The line's `message` and `toolUseResult`, a message's content blocks and a block's `source` read any
// value that is not an object as absent, so that such a value never fails the line. A tool result's
// `structuredPatch` is kept only as its counts of added and removed lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json.h"
#include "model/record.h"

namespace vellmar::tools {

// Lines added and removed by an edit, summed over the hunks of its structured patch.
struct ClaudeDiffStats {
  std::uint32_t added_ = 0;
  std::uint32_t removed_ = 0;

  bool operator==(const ClaudeDiffStats&) const = default;
};

// The `source` of an image block.
struct ClaudeImageSource {
  std::optional<std::string> type_;
  std::optional<std::string> media_type_;
  std::optional<std::string> data_;

  bool operator==(const ClaudeImageSource&) const = default;
};
VELLMAR_RECORD(ClaudeImageSource);

// One block of a message's content. `content` is a tool result's text or blocks, kept as JSON.
struct ClaudeContentBlock {
  std::optional<std::string> type_;
  std::optional<std::string> text_;
  std::optional<std::string> thinking_;
  std::optional<std::string> signature_;
  std::optional<std::string> id_;
  std::optional<std::string> name_;
  std::optional<json::value> input_;
  std::optional<std::string> tool_use_id_;
  std::optional<bool> is_error_;
  std::optional<json::value> content_;
  std::optional<ClaudeImageSource> source_;

  bool operator==(const ClaudeContentBlock&) const = default;
};
VELLMAR_RECORD(ClaudeContentBlock);

// A message's content: a text, or its blocks in order (a block that is not an object reads as none).
using ClaudeMessageContent = std::variant<std::string, std::vector<std::optional<ClaudeContentBlock>>>;

struct ClaudeTranscriptMessage {
  std::optional<std::string> role_;
  std::optional<std::string> id_;
  std::optional<std::string> model_;
  std::optional<std::string> stop_reason_;
  std::optional<json::value> usage_;
  std::optional<ClaudeMessageContent> content_;

  bool operator==(const ClaudeTranscriptMessage&) const = default;
};
VELLMAR_RECORD(ClaudeTranscriptMessage);

// The `toolUseResult` of a line.
struct ClaudeToolResult {
  std::optional<bool> interrupted_;
  std::optional<std::string> persisted_output_path_;
  std::optional<std::string> type_;
  std::optional<std::string> file_path_;
  std::optional<std::string> resolved_model_;
  std::optional<std::string> background_task_id_;
  std::optional<ClaudeDiffStats> structured_patch_;

  bool operator==(const ClaudeToolResult&) const = default;
};
VELLMAR_RECORD(ClaudeToolResult);

// One transcript line.
struct ClaudeTranscriptRecord {
  std::optional<std::string> type_;
  std::optional<std::string> subtype_;
  std::optional<bool> is_meta_;
  std::optional<bool> is_sidechain_;
  std::optional<bool> is_compact_summary_;
  std::optional<std::string> uuid_;
  std::optional<std::string> timestamp_;
  std::optional<ClaudeTranscriptMessage> message_;
  std::optional<ClaudeToolResult> tool_use_result_;
  std::optional<double> thinking_duration_ms_;
  std::optional<json::value> hook_errors_;
  std::optional<json::value> content_;
  std::optional<std::string> pr_url_;
  std::optional<std::uint64_t> pr_number_;

  bool operator==(const ClaudeTranscriptRecord&) const = default;
};
VELLMAR_RECORD(ClaudeTranscriptRecord);

// The records read leniently where they stand as members of another record.
template <class T>
inline constexpr bool is_lenient_claude_record =
    std::is_same_v<T, ClaudeImageSource> || std::is_same_v<T, ClaudeContentBlock> ||
    std::is_same_v<T, ClaudeTranscriptMessage> || std::is_same_v<T, ClaudeToolResult>;

}  // namespace vellmar::tools

namespace vellmar::model {

// An object reads as the record; any other value (null, a text, a number, a boolean, an array) as none.
template <class T>
  requires tools::is_lenient_claude_record<T>
struct Codec<std::optional<T>> {
  static void decode(const json::value& v, Ctx& ctx, std::optional<T>& out) {
    if (!v.is_object()) {
      out.reset();
      return;
    }
    out.emplace();
    Codec<T>::decode(v, ctx, *out);
  }
  static json::value encode(const std::optional<T>& in) { return in ? Codec<T>::encode(*in) : json::value(); }
};

// Present values only (null is no statistics): an array sums its hunks, anything else counts 0 and 0.
template <>
struct Codec<tools::ClaudeDiffStats> {
  static void decode(const json::value& v, Ctx& ctx, tools::ClaudeDiffStats& out);
  static json::value encode(const tools::ClaudeDiffStats& in);
};

template <>
struct Codec<tools::ClaudeMessageContent> {
  static void decode(const json::value& v, Ctx& ctx, tools::ClaudeMessageContent& out);
  static json::value encode(const tools::ClaudeMessageContent& in);
};

}  // namespace vellmar::model
