#include "tools/claude/claude_transcript_records.h"

#include <limits>

namespace vellmar::model {

namespace {

void claude_diff_add(std::uint32_t& count) {
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

// One hunk: only its "lines" count (the last one when repeated, as the value tree keeps it); each text
// line beginning with "+" is an added line and each beginning with "-" a removed one.
void claude_diff_count_hunk(const json::value& hunk, tools::ClaudeDiffStats& stats) {
  if (!hunk.is_object()) return;
  const json::value* lines = hunk.get_object().if_contains("lines");
  if (lines == nullptr || !lines->is_array()) return;
  for (const json::value& line : lines->get_array()) {
    if (!line.is_string()) continue;
    std::string_view text = line.get_string();
    if (text.starts_with('+')) claude_diff_add(stats.added_);
    else if (text.starts_with('-')) claude_diff_add(stats.removed_);
  }
}

}  // namespace

void Codec<tools::ClaudeDiffStats>::decode(const json::value& v, Ctx&, tools::ClaudeDiffStats& out) {
  out = {};
  if (!v.is_array()) return;
  for (const json::value& hunk : v.get_array()) claude_diff_count_hunk(hunk, out);
}

json::value Codec<tools::ClaudeDiffStats>::encode(const tools::ClaudeDiffStats& in) {
  return json::object{{"added", in.added_}, {"removed", in.removed_}};
}

void Codec<tools::ClaudeMessageContent>::decode(const json::value& v, Ctx& ctx, tools::ClaudeMessageContent& out) {
  if (v.is_string()) {
    out = std::string(v.get_string());
    return;
  }
  if (!v.is_array()) ctx.invalid_type(v, "a string or an array of content blocks");
  const json::array& a = v.get_array();
  std::vector<std::optional<tools::ClaudeContentBlock>> blocks(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    Ctx::Step step(ctx, i);
    Codec<std::optional<tools::ClaudeContentBlock>>::decode(a[i], ctx, blocks[i]);
  }
  out = std::move(blocks);
}

json::value Codec<tools::ClaudeMessageContent>::encode(const tools::ClaudeMessageContent& in) {
  if (const auto* text = std::get_if<std::string>(&in)) return json::value(*text);
  json::array a;
  for (const auto& block : std::get<1>(in)) a.push_back(Codec<std::optional<tools::ClaudeContentBlock>>::encode(block));
  return a;
}

}  // namespace vellmar::model

namespace vellmar::tools {

VELLMAR_RECORD_DEF(ClaudeImageSource, "ImageSource",
                   field<&ClaudeImageSource::type_>("type"),
                   field<&ClaudeImageSource::media_type_>("media_type"),
                   field<&ClaudeImageSource::data_>("data"))

VELLMAR_RECORD_DEF(ClaudeContentBlock, "ContentBlock",
                   field<&ClaudeContentBlock::type_>("type"),
                   field<&ClaudeContentBlock::text_>("text"),
                   field<&ClaudeContentBlock::thinking_>("thinking"),
                   field<&ClaudeContentBlock::signature_>("signature"),
                   field<&ClaudeContentBlock::id_>("id"),
                   field<&ClaudeContentBlock::name_>("name"),
                   field<&ClaudeContentBlock::input_>("input"),
                   field<&ClaudeContentBlock::tool_use_id_>("tool_use_id"),
                   field<&ClaudeContentBlock::is_error_>("is_error"),
                   field<&ClaudeContentBlock::content_>("content"),
                   field<&ClaudeContentBlock::source_>("source"))

VELLMAR_RECORD_DEF(ClaudeTranscriptMessage, "TranscriptMessage",
                   field<&ClaudeTranscriptMessage::role_>("role"),
                   field<&ClaudeTranscriptMessage::id_>("id"),
                   field<&ClaudeTranscriptMessage::model_>("model"),
                   field<&ClaudeTranscriptMessage::stop_reason_>("stop_reason"),
                   field<&ClaudeTranscriptMessage::usage_>("usage"),
                   field<&ClaudeTranscriptMessage::content_>("content"))

VELLMAR_RECORD_DEF(ClaudeToolResult, "ToolResult",
                   field<&ClaudeToolResult::interrupted_>("interrupted"),
                   field<&ClaudeToolResult::persisted_output_path_>("persistedOutputPath"),
                   field<&ClaudeToolResult::type_>("type"),
                   field<&ClaudeToolResult::file_path_>("filePath"),
                   field<&ClaudeToolResult::resolved_model_>("resolvedModel"),
                   field<&ClaudeToolResult::background_task_id_>("backgroundTaskId"),
                   field<&ClaudeToolResult::structured_patch_>("structuredPatch"))

VELLMAR_RECORD_DEF(ClaudeTranscriptRecord, "RawRecord",
                   field<&ClaudeTranscriptRecord::type_>("type"),
                   field<&ClaudeTranscriptRecord::subtype_>("subtype"),
                   field<&ClaudeTranscriptRecord::is_meta_>("isMeta"),
                   field<&ClaudeTranscriptRecord::is_sidechain_>("isSidechain"),
                   field<&ClaudeTranscriptRecord::is_compact_summary_>("isCompactSummary"),
                   field<&ClaudeTranscriptRecord::uuid_>("uuid"),
                   field<&ClaudeTranscriptRecord::timestamp_>("timestamp"),
                   field<&ClaudeTranscriptRecord::message_>("message"),
                   field<&ClaudeTranscriptRecord::tool_use_result_>("toolUseResult"),
                   field<&ClaudeTranscriptRecord::thinking_duration_ms_>("thinkingDurationMs"),
                   field<&ClaudeTranscriptRecord::hook_errors_>("hookErrors"),
                   field<&ClaudeTranscriptRecord::content_>("content"),
                   field<&ClaudeTranscriptRecord::pr_url_>("prUrl"),
                   field<&ClaudeTranscriptRecord::pr_number_>("prNumber"))

}  // namespace vellmar::tools
