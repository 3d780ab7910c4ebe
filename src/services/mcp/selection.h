// Small routines that pick items from a list or read one number form, each for one caller: the
// connectivity check batch (servers by id), the Codex-to-Chat request transform (text parts), the official
// Codex model list (version numbers), the model-list fetch (model ids) and the Antigravity session-usage
// import (completed planner steps). None of them fails or logs, and each keeps the order of its input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "database/dao/rows.h"
#include "model/mcp_server.h"

namespace vellmar::services::mcp {

// The stored servers whose id equals one of `ids` byte for byte, in stored order. Unknown ids are
// ignored; an empty list selects nothing.
std::vector<model::McpServer> select_servers_by_ids(const database::OrderedMap<model::McpServer>& servers,
                                                    const std::vector<std::string>& ids);

// The texts of a content-part array, borrowed from it: an object part gives its "text" member when that is
// a string, a string part gives itself; other parts and empty texts are passed over.
std::vector<std::string_view> collect_text_parts(const json::array& parts);

// One number per '.'-separated segment of a version core (the caller has cut off what follows '+' and the
// first '-'): decimal digits, optionally after one leading '+', give their value; an empty segment, a lone
// sign, any other character and a value beyond 64 bits give 0.
std::vector<std::uint64_t> parse_version_numbers(std::string_view core);

// The id of one fetched model-list entry: the first non-empty string among "slug" and "id"; else, when
// "name" is a string "models/<rest>" with a non-empty rest, that rest; else none.
std::optional<std::string_view> model_entry_id(const json::value& entry);
// The ids of a model list's entries (copied), passing over entries without one.
std::vector<std::string> collect_model_ids(const json::array& entries);

// The usage import's own acceptance rule for a completed planner step: its "step_index" when the step is
// to be counted, else none.
using PlannerStepCheck = std::function<std::optional<std::uint64_t>(const json::value& step)>;
// The step indexes of the steps whose "type" is the string "PLANNER_RESPONSE" and whose "status" is the
// string "DONE", for each such step that `accept` accepts.
std::vector<std::uint64_t> collect_done_planner_steps(const json::array& steps, const PlannerStepCheck& accept);

}  // namespace vellmar::services::mcp
