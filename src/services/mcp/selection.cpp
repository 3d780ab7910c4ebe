#include "services/mcp/selection.h"

#include <limits>

namespace vellmar::services::mcp {

namespace {

// The member `key` of an object value when it is a string; none otherwise.
std::optional<std::string_view> string_member(const json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  if (!obj) return std::nullopt;
  const json::value* m = obj->if_contains(key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_string());
}

// Decimal digits after at most one leading '+', within 64 bits; none for anything else.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<model::McpServer> select_servers_by_ids(const database::OrderedMap<model::McpServer>& servers,
                                                    const std::vector<std::string>& ids) {
  std::vector<model::McpServer> out;
  if (ids.empty()) return out;
  for (const auto& [id, server] : servers) {
    for (const auto& wanted : ids) {
      if (wanted == id) {
        out.push_back(server);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string_view> collect_text_parts(const json::array& parts) {
  std::vector<std::string_view> out;
  for (const auto& part : parts) {
    std::optional<std::string_view> text;
    if (part.is_string()) text = std::string_view(part.get_string());
    else text = string_member(part, "text");
    if (text && !text->empty()) out.push_back(*text);
  }
  return out;
}

std::vector<std::uint64_t> parse_version_numbers(std::string_view core) {
  std::vector<std::uint64_t> out;
  while (true) {
    auto dot = core.find('.');
    out.push_back(parse_u64(core.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::string_view> model_entry_id(const json::value& entry) {
  for (std::string_view key : {"slug", "id"}) {
    if (auto s = string_member(entry, key); s && !s->empty()) return s;
  }
  constexpr std::string_view prefix = "models/";
  if (auto name = string_member(entry, "name"); name && name->size() > prefix.size() && name->starts_with(prefix))
    return name->substr(prefix.size());
  return std::nullopt;
}

std::vector<std::string> collect_model_ids(const json::array& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (auto id = model_entry_id(entry)) out.emplace_back(*id);
  }
  return out;
}

std::vector<std::uint64_t> collect_done_planner_steps(const json::array& steps, const PlannerStepCheck& accept) {
  std::vector<std::uint64_t> out;
  for (const auto& step : steps) {
    if (string_member(step, "type") != "PLANNER_RESPONSE" || string_member(step, "status") != "DONE") continue;
    if (auto index = accept(step)) out.push_back(*index);
  }
  return out;
}

}  // namespace vellmar::services::mcp
