#include "tools/claude/claude_transcript_records.h"

#include <gtest/gtest.h>

#include "support/record_keys.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::record_reader;
using vellmar::testing::RecordKeys;

TEST(ClaudeTranscriptRecords, AcceptTheirKeysAndRequireNone) {
  const RecordKeys table[] = {
      {"RawRecord",
       record_reader<ClaudeTranscriptRecord>(),
       {"type", "subtype", "isMeta", "isSidechain", "isCompactSummary", "uuid", "timestamp", "message", "toolUseResult",
        "thinkingDurationMs", "hookErrors", "content", "prUrl", "prNumber"},
       {}},
      {"message", record_reader<ClaudeTranscriptMessage>(), {"role", "id", "model", "stop_reason", "usage", "content"}, {}},
      {"content block",
       record_reader<ClaudeContentBlock>(),
       {"type", "text", "thinking", "signature", "id", "name", "input", "tool_use_id", "is_error", "content", "source"},
       {}},
      {"image source", record_reader<ClaudeImageSource>(), {"type", "media_type", "data"}, {}},
      {"tool result",
       record_reader<ClaudeToolResult>(),
       {"interrupted", "persistedOutputPath", "type", "filePath", "resolvedModel", "backgroundTaskId", "structuredPatch"},
       {}},
  };
  for (const RecordKeys& r : table) vellmar::testing::expect_record_keys(r);
}

TEST(ClaudeTranscriptRecords, NestedRecordsThatAreNotObjectsReadAsAbsent) {
  for (const char* value : {R"("text")", "3", "true", "null", R"([{"role":"user"}])"}) {
    SCOPED_TRACE(value);
    const std::string v = value;
    auto line = model::from_text<ClaudeTranscriptRecord>(R"({"type":"user","message":)" + v + R"(,"toolUseResult":)" +
                                                         v + "}");
    EXPECT_EQ(line.type_, "user");
    EXPECT_FALSE(line.message_);
    EXPECT_FALSE(line.tool_use_result_);
    auto message = model::from_text<ClaudeTranscriptMessage>(R"({"content":[)" + v + R"(,{"type":"image","source":)" +
                                                             v + "}]}");
    const auto& blocks = std::get<1>(*message.content_);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(blocks[0]);
    EXPECT_FALSE(blocks[1]->source_);
  }
  // An object is read as the record, and its own members still have to read.
  auto line = model::from_text<ClaudeTranscriptRecord>(
      R"({"message":{"role":"assistant","content":[{"type":"image","source":{"type":"base64","data":"AA=="}}]}})");
  EXPECT_EQ(std::get<1>(*line.message_->content_)[0]->source_->data_, "AA==");
  EXPECT_THROW(model::from_text<ClaudeTranscriptRecord>(R"({"message":{"role":5}})"), model::DecodeError);
  EXPECT_EQ(std::get<0>(*model::from_text<ClaudeTranscriptMessage>(R"({"content":"hi"})").content_), "hi");
}

TEST(ClaudeTranscriptRecords, StructuredPatchIsCondensedToLineCounts) {
  struct Case {
    const char* patch;  // the member's value, or nullptr for no member
    std::optional<ClaudeDiffStats> stats;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"null", std::nullopt},
      {R"([{"lines":["+a","-b"," c","+d"]},{"lines":["-e"]}])", ClaudeDiffStats{2, 2}},
      {"[]", ClaudeDiffStats{0, 0}},
      // one hunk object instead of an array of hunks
      {R"({"lines":["+a","+b"]})", ClaudeDiffStats{0, 0}},
      {R"("+a")", ClaudeDiffStats{0, 0}},
      {"5", ClaudeDiffStats{0, 0}},
      {"true", ClaudeDiffStats{0, 0}},
      // the last "lines" of a hunk decides
      {R"([{"lines":["+a"],"oldStart":1,"lines":["-b","-c"]}])", ClaudeDiffStats{0, 2}},
      // a hunk without "lines", and hunks that are not objects
      {R"([{"oldStart":1},["+a"],"+a",null,{"lines":["+x"]}])", ClaudeDiffStats{1, 0}},
      // elements that are not texts, empty and context lines count nothing
      {R"([{"lines":[1,null,["+a"],{"t":"+a"},"","  +a","+","-"]}])", ClaudeDiffStats{1, 1}},
      {R"([{"lines":"+a"},{"lines":{"x":"-a"}},{"lines":null}])", ClaudeDiffStats{0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch ? c.patch : "(absent)");
    std::string text = c.patch ? std::string(R"({"type":"update","structuredPatch":)") + c.patch + "}"
                               : std::string(R"({"type":"update"})");
    auto result = model::from_text<ClaudeToolResult>(text);
    EXPECT_EQ(result.structured_patch_.has_value(), c.stats.has_value());
    if (result.structured_patch_ && c.stats) {
      EXPECT_EQ(result.structured_patch_->added_, c.stats->added_);
      EXPECT_EQ(result.structured_patch_->removed_, c.stats->removed_);
    }
  }
  // A malformed value anywhere still fails the record.
  EXPECT_THROW(model::from_text<ClaudeToolResult>(R"({"structuredPatch":[{"lines":["+a",]}]})"), model::DecodeError);
}

}  // namespace
