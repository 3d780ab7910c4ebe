// The entry forms that the Pi and Oh My Pi MCP files share: the seven connection keys the program owns in
// an entry, the normalisation of an entry into the application's definition form, and "same configuration".
#pragma once

#include <array>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

inline constexpr std::array<std::string_view, 7> PI_MCP_OWNED_KEYS = {"command", "args", "env", "cwd",
                                                                      "url",     "headers", "type"};
inline constexpr std::array<std::string_view, 6> PI_MCP_SEED_KEYS = {"timeout", "description", "exposure",
                                                                     "toolExposure", "oauth", "auth"};

bool is_pi_mcp_owned_key(std::string_view key);

// A copy of the entry in definition form: "streamable-http" becomes "http"; without "type", a "url" gives
// "http", else a "command" gives "stdio". Every other key stays. A non-object is returned unchanged.
json::value normalize_pi_mcp_entry(const json::value& entry);

// `normalize_pi_mcp_entry` keeping only the owned keys (a non-object stays as it is).
json::value owned_pi_mcp_entry(const json::value& entry);

// Two entries are the same configuration when their owned forms are equal: object key order does not
// count, array order does, and integers never equal floating-point numbers.
bool same_pi_mcp_config(const json::value& a, const json::value& b);

// Appends to `entry`, in `definition`'s key order, each of the definition's members whose key is an owned key.
void copy_owned_mcp_keys(const json::value& definition, json::object& entry);

}  // namespace vellmar::tools
