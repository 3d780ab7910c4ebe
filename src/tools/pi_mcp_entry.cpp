#include "tools/pi_mcp_entry.h"

#include <algorithm>

namespace vellmar::tools {

bool is_pi_mcp_owned_key(std::string_view key) {
  return std::find(PI_MCP_OWNED_KEYS.begin(), PI_MCP_OWNED_KEYS.end(), key) != PI_MCP_OWNED_KEYS.end();
}

json::value normalize_pi_mcp_entry(const json::value& entry) {
  json::value out(entry, {});
  if (!out.is_object()) return out;
  json::object& obj = out.get_object();
  json::value* type = obj.if_contains("type");
  if (type && type->is_string() && type->get_string() == "streamable-http") {
    *type = "http";
  } else if (!type) {
    if (obj.contains("url")) obj["type"] = "http";
    else if (obj.contains("command")) obj["type"] = "stdio";
  }
  return out;
}

json::value owned_pi_mcp_entry(const json::value& entry) {
  json::value normalized = normalize_pi_mcp_entry(entry);
  if (!normalized.is_object()) return normalized;
  json::object owned;
  copy_owned_mcp_keys(normalized, owned);
  return owned;
}

namespace {

// Value equality where numbers of different kinds never match, at every depth.
bool strict_equal(const json::value& a, const json::value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_double() != b.is_double()) return false;
    return a == b;
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.get_array();
    const auto& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!strict_equal(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_object();
    const auto& y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& member : x) {
      const json::value* other = y.if_contains(member.key());
      if (!other || !strict_equal(member.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

bool same_pi_mcp_config(const json::value& a, const json::value& b) {
  return strict_equal(owned_pi_mcp_entry(a), owned_pi_mcp_entry(b));
}

void copy_owned_mcp_keys(const json::value& definition, json::object& entry) {
  if (!definition.is_object()) return;
  for (const auto& member : definition.get_object()) {
    if (is_pi_mcp_owned_key(member.key())) entry[member.key()] = member.value();
  }
}

}  // namespace vellmar::tools
