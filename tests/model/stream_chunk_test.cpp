#include <gtest/gtest.h>

#include "model/stream_chunk.h"
#include "record_check.h"

using namespace record_check;
using namespace vellmar::model;

TEST(StreamChunkRecords, ReadAndWriteBack) {
  round_trips<OpenAIStreamChunk>({
      R"({"id":"","model":"","choices":[]})",
      R"({"id":"c1","model":"gpt","choices":[{"delta":{"content":"Hi"},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":4294967295,"completion_tokens":0,"prompt_tokens_details":{"cached_tokens":3,)"
      R"("cache_write_tokens":0},"cache_read_input_tokens":1,"cache_creation_input_tokens":2,"prompt_cache_hit_tokens":3}})",
      R"({"id":"c","model":"m","choices":[{"delta":{"content":[{"type":"text","text":"a"}],"reasoning":"r",)"
      R"("tool_calls":[{"index":18446744073709551615,"id":"t","type":"function","function":{"name":"f","arguments":"{\""}}]}}]})",
  });
  normalizes<OpenAIStreamChunk>({
      // only choices, with a text content: id and model empty, no finish reason, no usage
      {R"({"choices":[{"delta":{"content":"x"}}]})", R"({"id":"","model":"","choices":[{"delta":{"content":"x"}}]})"},
      // only usage: no choices; a missing prompt_tokens reads as 0
      {R"({"usage":{"completion_tokens":5}})",
       R"({"id":"","model":"","choices":[],"usage":{"prompt_tokens":0,"completion_tokens":5}})"},
      // reasoning_content is the same field; null content is none; unknown keys ignored at every level
      {R"({"object":"chunk","choices":[{"index":0,"logprobs":{"a":1},"delta":{"content":null,"reasoning_content":"think","role":"x"}}]})",
       R"({"id":"","model":"","choices":[{"delta":{"reasoning":"think"}}]})"},
      {R"({"choices":[{"delta":{"content":{"k":[1,2.5]}},"finish_reason":null}]})",
       R"({"id":"","model":"","choices":[{"delta":{"content":{"k":[1,2.5]}}}]})"},
  });
  // array forms: everything but delta and index may be missing at the end
  EXPECT_EQ(to_text(from_text<OpenAIStreamChunk>(R"(["i","m",[[{}]]])")),
            R"({"id":"i","model":"m","choices":[{"delta":{}}]})");
  EXPECT_EQ(to_text(from_text<OpenAIStreamChunk>("[]")), R"({"id":"","model":"","choices":[]})");
  EXPECT_EQ(to_text(from_text<DeltaToolCall>("[7]")), R"({"index":7})");
  auto chunk = read_stream_chunk(R"({"choices":[{"delta":{"reasoning_content":"t"}}]})");
  EXPECT_EQ(chunk.choices_.at(0).delta_.reasoning_, "t");
}

TEST(StreamChunkRecords, Errors) {
  fails<OpenAIStreamChunk>({
      {R"({"choices":[{"finish_reason":"stop"}]})", "missing field `delta`"},
      {R"({"choices":[{"delta":{"tool_calls":[{"id":"t"}]}}]})", "missing field `index`"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"choices":[{"delta":{"reasoning":"a","reasoning_content":"b"}}]})", "duplicate field `reasoning`"},
      {R"({"choices":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"model":null})", "invalid type: null, expected a string"},
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"usage":{"prompt_tokens":null}})", "invalid type: null, expected u32"},
      {R"({"usage":{"completion_tokens":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"usage":{"prompt_tokens":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"usage":{"prompt_tokens_details":{"cached_tokens":-2}}})", "invalid value: integer `-2`, expected u32"},
      {R"({"choices":[[]]})", "invalid length 0, expected struct StreamChoice with 2 elements"},
      {R"({"choices":[{"delta":{"tool_calls":[[]]}}]})", "invalid length 0, expected struct DeltaToolCall with 4 elements"},
      {R"({"choices":[{"delta":{"reasoning":5}}]})", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct OpenAIStreamChunk"},
  });
  // the repeated key is found in the text with its place
  EXPECT_EQ(text_error<OpenAIStreamChunk>(R"({"choices":[{"delta":{"reasoning":"a","reasoning_content":"b"}}]})"),
            "duplicate field `reasoning` at line 1 column 57");
  EXPECT_EQ(text_error<OpenAIStreamChunk>("[DONE]"), "expected value at line 1 column 2");
}
