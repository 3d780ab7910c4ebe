// One event of an upstream Chat Completions stream, read into typed records by the stream converter.
// The keys are those of the Chat Completions wire format; keys not named here are ignored. The system
// only reads these records (the writer exists for tests and logs).
#pragma once

#include "model/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

struct DeltaFunction {
  std::optional<std::string> name_;
  std::optional<std::string> arguments_;  // the next piece of the arguments' JSON text

  bool operator==(const DeltaFunction&) const = default;
};
VELLMAR_RECORD(DeltaFunction);

// One tool-call increment; `index` says which tool call of the message it extends.
struct DeltaToolCall {
  std::uint64_t index_ = 0;
  std::optional<std::string> id_;
  std::optional<std::string> type_;
  std::optional<DeltaFunction> function_;

  bool operator==(const DeltaToolCall&) const = default;
};
VELLMAR_RECORD(DeltaToolCall);

struct Delta {
  std::optional<json::value> content_;    // text, an array of parts or an object, kept as read
  std::optional<std::string> reasoning_;  // also read from "reasoning_content"
  std::optional<std::vector<DeltaToolCall>> tool_calls_;

  bool operator==(const Delta&) const = default;
};
VELLMAR_RECORD(Delta);

struct StreamChoice {
  Delta delta_;
  std::optional<std::string> finish_reason_;

  bool operator==(const StreamChoice&) const = default;
};
VELLMAR_RECORD(StreamChoice);

struct PromptTokensDetails {
  std::uint32_t cached_tokens_ = 0;
  std::uint32_t cache_write_tokens_ = 0;

  bool operator==(const PromptTokensDetails&) const = default;
};
VELLMAR_RECORD(PromptTokensDetails);

struct Usage {
  std::uint32_t prompt_tokens_ = 0;
  std::uint32_t completion_tokens_ = 0;
  std::optional<PromptTokensDetails> prompt_tokens_details_;
  std::optional<std::uint32_t> cache_read_input_tokens_;
  std::optional<std::uint32_t> cache_creation_input_tokens_;
  std::optional<std::uint32_t> prompt_cache_hit_tokens_;

  bool operator==(const Usage&) const = default;
};
VELLMAR_RECORD(Usage);

struct OpenAIStreamChunk {
  std::string id_;
  std::string model_;
  std::vector<StreamChoice> choices_;
  std::optional<Usage> usage_;

  bool operator==(const OpenAIStreamChunk&) const = default;
};
VELLMAR_RECORD(OpenAIStreamChunk);

// Reads the data of one stream event (not the final "[DONE]" marker); throws DecodeError.
OpenAIStreamChunk read_stream_chunk(std::string_view data);

}  // namespace vellmar::model
