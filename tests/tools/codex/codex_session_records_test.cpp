#include "tools/codex/codex_session_records.h"

#include <gtest/gtest.h>

#include "support/record_keys.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::record_reader;
using vellmar::testing::RecordKeys;

TEST(CodexSessionRecords, AcceptAndRequireTheirKeys) {
  const RecordKeys table[] = {
      {"Line", record_reader<CodexLogLine>(), {"timestamp", "payload"}, {"payload"}},
      {"Head", record_reader<CodexLogHead>(), {"type", "payload"}, {}},
      {"EventPayload", record_reader<CodexEventPayload>(), {"turn_id", "reason", "thread_settings", "info"}, {}},
      {"TurnContextPayload", record_reader<CodexTurnContextPayload>(), {"turn_id", "model"}, {}},
      {"UsageRecordPayload", record_reader<CodexUsageRecordPayload>(), {"turn_id", "turn_token_usage"}, {}},
      {"TokenUsage",
       record_reader<CodexTokenUsage>(),
       {"input_tokens", "cached_input_tokens", "cache_write_input_tokens", "output_tokens", "reasoning_output_tokens"},
       {}},
      {"GoalPayload", record_reader<CodexGoalPayload>(), {"objective", "status"}, {}},
      {"MessagePayload", record_reader<CodexMessagePayload>(), {"id", "role", "content", "phase"}, {}},
      {"ReasoningPayload", record_reader<CodexReasoningPayload>(), {"id", "summary", "content"}, {}},
      {"AgentMessagePayload", record_reader<CodexAgentMessagePayload>(), {"id", "author", "content"}, {}},
      {"FunctionCallPayload",
       record_reader<CodexFunctionCallPayload>(),
       {"id", "name", "namespace", "arguments", "call_id"},
       {}},
      {"CustomCallPayload", record_reader<CodexCustomCallPayload>(), {"id", "name", "input", "call_id"}, {}},
      {"OutputPayload", record_reader<CodexOutputPayload>(), {"id", "call_id", "output"}, {}},
      {"ActionPayload", record_reader<CodexActionPayload>(), {"id", "call_id", "status", "action"}, {}},
      {"RawItem",
       record_reader<CodexRawItem>(),
       {"type", "id", "command", "cwd", "parsed_cmd", "status", "exit_code", "duration", "aggregated_output", "source",
        "changes", "server", "tool", "arguments", "result", "path", "kind", "query", "action", "phase"},
       {"type"}},
      {"McpResult", record_reader<CodexMcpResult>(), {"content", "isError"}, {}},
      {"ItemDuration", record_reader<CodexItemDuration>(), {"secs", "nanos"}, {}},
      {"Legacy", record_reader<CodexLegacyOutput>(), {"output", "metadata"}, {"output"}},
      {"LegacyMeta", record_reader<CodexLegacyMeta>(), {"exit_code", "duration_seconds"}, {}},
      {"ContentItem", record_reader<CodexContentItem>(), {"type", "text", "image_url", "data", "mimeType"}, {}},
      {"SessionIndexEntry", record_reader<CodexSessionIndexEntry>(), {"id", "thread_name"}, {"id", "thread_name"}},
  };
  for (const RecordKeys& r : table) vellmar::testing::expect_record_keys(r);

  auto line = model::from_text<CodexLogLine>(R"({"payload":{"type":"x"},"extra":[1,{"a":2}]})");
  EXPECT_FALSE(line.timestamp_);
  EXPECT_EQ(json::to_compact(line.payload_), R"({"type":"x"})");
  // An unknown member must still be well-formed JSON.
  EXPECT_THROW(model::from_text<CodexLogLine>(R"({"payload":1,"extra":[1,}"})"), model::DecodeError);
}

TEST(CodexSessionRecords, ContentIsATextOrAListOfParts) {
  using Parts = std::vector<CodexContentItem>;
  auto content = [](std::string_view value) {
    return model::from_text<CodexMessagePayload>(std::string(R"({"content":)") + std::string(value) + "}").content_;
  };
  EXPECT_EQ(content(R"("hello")"), CodexTextOrParts(std::string("hello")));
  auto parts = content(R"([{"type":"input_text","text":"a"},{"type":"input_image","image_url":"data:x","k":1}])");
  ASSERT_TRUE(parts && std::holds_alternative<Parts>(*parts));
  const Parts& list = std::get<Parts>(*parts);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text_, "a");
  EXPECT_EQ(list[1].image_url_, "data:x");
  // null and an object (its members well-formed) are an empty list, not an absent member
  EXPECT_EQ(content("null"), CodexTextOrParts(Parts{}));
  EXPECT_EQ(content(R"({"text":"ignored"})"), CodexTextOrParts(Parts{}));
  EXPECT_EQ(content("{}"), CodexTextOrParts(Parts{}));
  EXPECT_FALSE(model::from_text<CodexMessagePayload>("{}").content_);

  for (const char* bad : {"true", "false", "3", "1.5"}) {
    try {
      content(bad);
      ADD_FAILURE() << bad;
    } catch (const model::DecodeError& e) {
      EXPECT_NE(e.message().find("expected a string or an array of content items"), std::string::npos) << e.message();
    }
  }
  // One part that does not decode fails the whole value.
  EXPECT_THROW(content(R"([{"type":"a"},{"text":5}])"), model::DecodeError);
  EXPECT_THROW(content(R"(["plain"])"), model::DecodeError);
  // The other holders of the same form.
  EXPECT_EQ(model::from_text<CodexOutputPayload>(R"({"output":"done"})").output_, CodexTextOrParts(std::string("done")));
  EXPECT_EQ(model::from_text<CodexMcpResult>(R"({"content":[],"isError":false})").content_, CodexTextOrParts(Parts{}));
  EXPECT_EQ(model::from_text<CodexReasoningPayload>(R"({"summary":[{"type":"summary_text","text":"s"}]})")
                .summary_->index(),
            1u);
}

}  // namespace
