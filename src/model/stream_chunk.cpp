#include "model/stream_chunk.h"

namespace vellmar::model {

// In the array form every field but `delta` and `index` may be missing at the end.

VELLMAR_RECORD_DEF(DeltaFunction, "DeltaFunction",
                   field<&DeltaFunction::name_>("name").array_optional(),
                   field<&DeltaFunction::arguments_>("arguments").array_optional())

VELLMAR_RECORD_DEF(DeltaToolCall, "DeltaToolCall",
                   field<&DeltaToolCall::index_>("index"),
                   field<&DeltaToolCall::id_>("id").array_optional(),
                   field<&DeltaToolCall::type_>("type").array_optional(),
                   field<&DeltaToolCall::function_>("function").array_optional())

VELLMAR_RECORD_DEF(Delta, "Delta",
                   field<&Delta::content_>("content").array_optional(),
                   field<&Delta::reasoning_>("reasoning").alias("reasoning_content").array_optional(),
                   field<&Delta::tool_calls_>("tool_calls").array_optional())

VELLMAR_RECORD_DEF(StreamChoice, "StreamChoice",
                   field<&StreamChoice::delta_>("delta"),
                   field<&StreamChoice::finish_reason_>("finish_reason").array_optional())

VELLMAR_RECORD_DEF(PromptTokensDetails, "PromptTokensDetails",
                   field<&PromptTokensDetails::cached_tokens_>("cached_tokens").defaulted(),
                   field<&PromptTokensDetails::cache_write_tokens_>("cache_write_tokens").defaulted())

VELLMAR_RECORD_DEF(Usage, "Usage",
                   field<&Usage::prompt_tokens_>("prompt_tokens").defaulted(),
                   field<&Usage::completion_tokens_>("completion_tokens").defaulted(),
                   field<&Usage::prompt_tokens_details_>("prompt_tokens_details").array_optional(),
                   field<&Usage::cache_read_input_tokens_>("cache_read_input_tokens").array_optional(),
                   field<&Usage::cache_creation_input_tokens_>("cache_creation_input_tokens").array_optional(),
                   field<&Usage::prompt_cache_hit_tokens_>("prompt_cache_hit_tokens").array_optional())

VELLMAR_RECORD_DEF(OpenAIStreamChunk, "OpenAIStreamChunk",
                   field<&OpenAIStreamChunk::id_>("id").defaulted(),
                   field<&OpenAIStreamChunk::model_>("model").defaulted(),
                   field<&OpenAIStreamChunk::choices_>("choices").defaulted(),
                   field<&OpenAIStreamChunk::usage_>("usage").array_optional())

OpenAIStreamChunk read_stream_chunk(std::string_view data) { return from_text<OpenAIStreamChunk>(data); }

}  // namespace vellmar::model
