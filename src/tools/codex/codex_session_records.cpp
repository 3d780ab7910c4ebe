#include "tools/codex/codex_session_records.h"

namespace vellmar::model {

void Codec<std::optional<tools::CodexTextOrParts>>::decode(const json::value& v, Ctx& ctx,
                                                           std::optional<tools::CodexTextOrParts>& out) {
  if (v.is_string()) {
    out.emplace(std::string(v.get_string()));
    return;
  }
  std::vector<tools::CodexContentItem> items;
  if (v.is_array()) {
    const json::array& a = v.get_array();
    items.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      Ctx::Step step(ctx, i);
      items.emplace_back();
      Codec<tools::CodexContentItem>::decode(a[i], ctx, items.back());
    }
  } else if (!v.is_null() && !v.is_object()) {
    ctx.invalid_type(v, "a string or an array of content items");
  }
  out.emplace(std::move(items));
}

json::value Codec<std::optional<tools::CodexTextOrParts>>::encode(const std::optional<tools::CodexTextOrParts>& in) {
  if (!in) return nullptr;
  if (const auto* text = std::get_if<std::string>(&*in)) return json::value(*text);
  return Codec<std::vector<tools::CodexContentItem>>::encode(std::get<std::vector<tools::CodexContentItem>>(*in));
}

}  // namespace vellmar::model

namespace vellmar::tools {

VELLMAR_RECORD_DEF(CodexContentItem, "ContentItem",
                   field<&CodexContentItem::type_>("type"),
                   field<&CodexContentItem::text_>("text"),
                   field<&CodexContentItem::image_url_>("image_url"),
                   field<&CodexContentItem::data_>("data"),
                   field<&CodexContentItem::mime_type_>("mimeType"))

VELLMAR_RECORD_DEF(CodexLogLine, "Line",
                   field<&CodexLogLine::timestamp_>("timestamp"),
                   field<&CodexLogLine::payload_>("payload"))

VELLMAR_RECORD_DEF(CodexLogHead, "Head",
                   field<&CodexLogHead::type_>("type"),
                   field<&CodexLogHead::payload_>("payload"))

VELLMAR_RECORD_DEF(CodexEventPayload, "EventPayload",
                   field<&CodexEventPayload::turn_id_>("turn_id"),
                   field<&CodexEventPayload::reason_>("reason"),
                   field<&CodexEventPayload::thread_settings_>("thread_settings"),
                   field<&CodexEventPayload::info_>("info"))

VELLMAR_RECORD_DEF(CodexTurnContextPayload, "TurnContextPayload",
                   field<&CodexTurnContextPayload::turn_id_>("turn_id"),
                   field<&CodexTurnContextPayload::model_>("model"))

VELLMAR_RECORD_DEF(CodexTokenUsage, "TokenUsage",
                   field<&CodexTokenUsage::input_tokens_>("input_tokens"),
                   field<&CodexTokenUsage::cached_input_tokens_>("cached_input_tokens"),
                   field<&CodexTokenUsage::cache_write_input_tokens_>("cache_write_input_tokens"),
                   field<&CodexTokenUsage::output_tokens_>("output_tokens"),
                   field<&CodexTokenUsage::reasoning_output_tokens_>("reasoning_output_tokens"))

VELLMAR_RECORD_DEF(CodexUsageRecordPayload, "UsageRecordPayload",
                   field<&CodexUsageRecordPayload::turn_id_>("turn_id"),
                   field<&CodexUsageRecordPayload::turn_token_usage_>("turn_token_usage"))

VELLMAR_RECORD_DEF(CodexGoalPayload, "GoalPayload",
                   field<&CodexGoalPayload::objective_>("objective"),
                   field<&CodexGoalPayload::status_>("status"))

VELLMAR_RECORD_DEF(CodexMessagePayload, "MessagePayload",
                   field<&CodexMessagePayload::id_>("id"),
                   field<&CodexMessagePayload::role_>("role"),
                   field<&CodexMessagePayload::content_>("content"),
                   field<&CodexMessagePayload::phase_>("phase"))

VELLMAR_RECORD_DEF(CodexReasoningPayload, "ReasoningPayload",
                   field<&CodexReasoningPayload::id_>("id"),
                   field<&CodexReasoningPayload::summary_>("summary"),
                   field<&CodexReasoningPayload::content_>("content"))

VELLMAR_RECORD_DEF(CodexAgentMessagePayload, "AgentMessagePayload",
                   field<&CodexAgentMessagePayload::id_>("id"),
                   field<&CodexAgentMessagePayload::author_>("author"),
                   field<&CodexAgentMessagePayload::content_>("content"))

VELLMAR_RECORD_DEF(CodexFunctionCallPayload, "FunctionCallPayload",
                   field<&CodexFunctionCallPayload::id_>("id"),
                   field<&CodexFunctionCallPayload::name_>("name"),
                   field<&CodexFunctionCallPayload::namespace_>("namespace"),
                   field<&CodexFunctionCallPayload::arguments_>("arguments"),
                   field<&CodexFunctionCallPayload::call_id_>("call_id"))

VELLMAR_RECORD_DEF(CodexCustomCallPayload, "CustomCallPayload",
                   field<&CodexCustomCallPayload::id_>("id"),
                   field<&CodexCustomCallPayload::name_>("name"),
                   field<&CodexCustomCallPayload::input_>("input"),
                   field<&CodexCustomCallPayload::call_id_>("call_id"))

VELLMAR_RECORD_DEF(CodexOutputPayload, "OutputPayload",
                   field<&CodexOutputPayload::id_>("id"),
                   field<&CodexOutputPayload::call_id_>("call_id"),
                   field<&CodexOutputPayload::output_>("output"))

VELLMAR_RECORD_DEF(CodexActionPayload, "ActionPayload",
                   field<&CodexActionPayload::id_>("id"),
                   field<&CodexActionPayload::call_id_>("call_id"),
                   field<&CodexActionPayload::status_>("status"),
                   field<&CodexActionPayload::action_>("action"))

VELLMAR_RECORD_DEF(CodexItemDuration, "ItemDuration",
                   field<&CodexItemDuration::secs_>("secs"),
                   field<&CodexItemDuration::nanos_>("nanos"))

VELLMAR_RECORD_DEF(CodexRawItem, "RawItem",
                   field<&CodexRawItem::type_>("type"),
                   field<&CodexRawItem::id_>("id"),
                   field<&CodexRawItem::command_>("command"),
                   field<&CodexRawItem::cwd_>("cwd"),
                   field<&CodexRawItem::parsed_cmd_>("parsed_cmd"),
                   field<&CodexRawItem::status_>("status"),
                   field<&CodexRawItem::exit_code_>("exit_code"),
                   field<&CodexRawItem::duration_>("duration"),
                   field<&CodexRawItem::aggregated_output_>("aggregated_output"),
                   field<&CodexRawItem::source_>("source"),
                   field<&CodexRawItem::changes_>("changes"),
                   field<&CodexRawItem::server_>("server"),
                   field<&CodexRawItem::tool_>("tool"),
                   field<&CodexRawItem::arguments_>("arguments"),
                   field<&CodexRawItem::result_>("result"),
                   field<&CodexRawItem::path_>("path"),
                   field<&CodexRawItem::kind_>("kind"),
                   field<&CodexRawItem::query_>("query"),
                   field<&CodexRawItem::action_>("action"),
                   field<&CodexRawItem::phase_>("phase"))

VELLMAR_RECORD_DEF(CodexMcpResult, "McpResult",
                   field<&CodexMcpResult::content_>("content"),
                   field<&CodexMcpResult::is_error_>("isError"))

VELLMAR_RECORD_DEF(CodexLegacyMeta, "LegacyMeta",
                   field<&CodexLegacyMeta::exit_code_>("exit_code"),
                   field<&CodexLegacyMeta::duration_seconds_>("duration_seconds"))

VELLMAR_RECORD_DEF(CodexLegacyOutput, "Legacy",
                   field<&CodexLegacyOutput::output_>("output"),
                   field<&CodexLegacyOutput::metadata_>("metadata"))

VELLMAR_RECORD_DEF(CodexSessionIndexEntry, "SessionIndexEntry",
                   field<&CodexSessionIndexEntry::id_>("id"),
                   field<&CodexSessionIndexEntry::thread_name_>("thread_name"))

}  // namespace vellmar::tools
