// The clean-up of a Codex request's history before it becomes Chat Completions messages: an earlier
// assistant function call whose arguments are not a JSON object cannot be replayed to the upstream, so
// it is dropped from the message and kept as a plain note instead.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace vellmar::proxy {

struct HistoryCleaning {
  // Call id of a dropped call -> the position (in the output list) of the assistant message it was in,
  // so that the call's later output can be turned into a note too.
  std::unordered_map<std::string, std::size_t> dropped_call_positions;
  std::size_t current_position = 0;  // the position the message being cleaned will take
  std::vector<std::string> notes;    // the notes made for that message
  std::size_t converted = 0;         // calls dropped so far
};

// Whether to keep one element of an assistant message's `tool_calls`. Not an object: kept. A text "id"
// first leaves `dropped_call_positions`. Kept when "type" is not "function" or "/function/arguments" is an
// object or a text holding a JSON object; otherwise dropped: a non-empty text id maps to the current
// position, a note "[Historical tool call with invalid arguments; context only, not a new tool
// invocation]\nname: {}\ncall_id: {}\narguments: {}" is added and `converted` goes up.
bool convert_invalid_history_tool_call(const json::value& call, HistoryCleaning& state);

}  // namespace vellmar::proxy
