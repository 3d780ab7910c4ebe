#include "proxy/transform/history_tool_calls.h"

#include <fmt/format.h>

#include <string_view>

namespace vellmar::proxy {

namespace {

const json::value* history_call_at(const json::value& v, std::string_view pointer) {
  std::error_code ec;
  return v.find_pointer(pointer, ec);
}

bool history_arguments_valid(const json::value* arguments) {
  if (arguments == nullptr) return false;
  if (arguments->is_object()) return true;
  if (!arguments->is_string()) return false;
  std::optional<json::value> parsed = json::try_parse(arguments->get_string());
  return parsed && parsed->is_object();
}

}  // namespace

bool convert_invalid_history_tool_call(const json::value& call, HistoryCleaning& state) {
  if (!call.is_object()) return true;
  const json::value* id = call.get_object().if_contains("id");
  const bool text_id = id != nullptr && id->is_string();
  if (text_id) state.dropped_call_positions.erase(std::string(id->get_string()));

  const json::value* type = call.get_object().if_contains("type");
  const bool function = type != nullptr && type->is_string() && type->get_string() == "function";
  const json::value* arguments = history_call_at(call, "/function/arguments");
  if (!function || history_arguments_valid(arguments)) return true;

  if (text_id && !id->get_string().empty()) {
    state.dropped_call_positions[std::string(id->get_string())] = state.current_position;
  }
  const json::value* name = history_call_at(call, "/function/name");
  std::string name_text = name != nullptr && name->is_string() ? std::string(name->get_string()) : "<unknown>";
  std::string id_text = text_id ? std::string(id->get_string()) : "<missing>";
  std::string arguments_text = arguments == nullptr   ? "<missing>"
                               : arguments->is_string() ? std::string(arguments->get_string())
                                                        : json::to_compact(*arguments);
  state.notes.push_back(fmt::format(
      "[Historical tool call with invalid arguments; context only, not a new tool invocation]\nname: {}\ncall_id: "
      "{}\narguments: {}",
      name_text, id_text, arguments_text));
  ++state.converted;
  return false;
}

}  // namespace vellmar::proxy
