#include "tools/hermes/hermes_mcp.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "model/legacy_config.h"
#include "core/error.h"
#include "tools/hermes/hermes_dirs.h"
#include "tools/import_target.h"
#include "tools/mcp_spec.h"
#include "tools/hermes/hermes_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view SECTION = "mcp_servers";

bool is_own_key(std::string_view key) {
  for (std::string_view own : HERMES_OWN_KEYS)
    if (key == own) return true;
  return false;
}

bool non_empty_array(const json::value* v) { return v && v->is_array() && !v->get_array().empty(); }
bool non_empty_object(const json::value* v) { return v && v->is_object() && !v->get_object().empty(); }

// The "mcp_servers" mapping of the configuration (tags looked through); an empty mapping otherwise.
formats::YamlValue servers_of(const formats::YamlValue& root) {
  const formats::YamlValue* section = root.untagged().get(SECTION);
  if (section && section->untagged().is_mapping()) return section->untagged();
  return formats::YamlValue::mapping();
}

// The pair of a string key (tags looked through), or nullptr.
formats::YamlPair* find_pair(formats::YamlValue& mapping, std::string_view id) {
  for (formats::YamlPair& p : mapping.pairs()) {
    const formats::YamlValue& k = p.key.untagged();
    if (k.is_string() && k.text() == id) return &p;
  }
  return nullptr;
}

}  // namespace

bool hermes_config_present() {
  std::error_code ec;
  sfs::file_status st = sfs::status(tools::get_hermes_config_dir(), ec);
  return !ec && sfs::exists(st);
}

json::value build_hermes_mcp_entry(const json::value& definition) {
  if (!definition.is_object()) throw AppError::mcp_validation("MCP spec must be a JSON object");
  const json::object& s = definition.get_object();
  std::string_view type = effective_mcp_server_type(definition);
  json::object entry;
  if (type == "stdio") {
    if (const json::value* command = s.if_contains("command")) entry["command"] = *command;
    if (const json::value* args = s.if_contains("args"); non_empty_array(args)) entry["args"] = *args;
    if (const json::value* env = s.if_contains("env"); non_empty_object(env)) entry["env"] = *env;
  } else if (type == "http" || type == "sse") {
    if (const json::value* url = s.if_contains("url")) entry["url"] = *url;
    if (const json::value* headers = s.if_contains("headers"); non_empty_object(headers)) entry["headers"] = *headers;
  } else {
    throw AppError::mcp_validation(fmt::format("Unknown MCP type: {}", type));
  }
  entry["enabled"] = true;
  return entry;
}

void sync_server_to_hermes(std::string_view id, const json::value& definition) {
  json::value entry = build_hermes_mcp_entry(definition);
  write_hermes_mcp_entry(id, entry, definition);
}

void write_hermes_mcp_entry(std::string_view id, const json::value& entry, const json::value& definition) {
  std::string_view type = effective_mcp_server_type(definition);
  live::with_file_ops_lock(tools::hermes_config_lock(), [&] {
    formats::YamlValue servers = servers_of(tools::hermes_read_config());
    formats::YamlPair* existing = find_pair(servers, id);

    json::value merged = entry;
    if (existing) {
      json::value old = formats::yaml_to_json_value(existing->value);
      json::object out;
      if (old.is_object()) {
        for (std::string_view key : HERMES_OWN_KEYS)
          if (const json::value* v = old.get_object().if_contains(key)) out[key] = *v;
      }
      if (entry.is_object()) {
        for (const auto& member : entry.get_object())
          if (!(is_own_key(member.key()) && out.contains(member.key()))) out[member.key()] = member.value();
      }
      if (type == "sse" && old.is_object()) {
        const json::value* transport = old.get_object().if_contains("transport");
        if (transport && transport->is_string() && transport->get_string() == "sse") out["transport"] = "sse";
      }
      merged = std::move(out);
    }

    formats::YamlValue yaml_entry = formats::json_to_yaml_value(merged);
    if (existing) existing->value = std::move(yaml_entry);
    else servers.pairs().push_back(formats::YamlPair{formats::YamlValue::string(std::string(id)), std::move(yaml_entry)});
    tools::hermes_write_config(SECTION, servers);
  });
}

void remove_server_from_hermes(std::string_view id) {
  live::with_file_ops_lock(tools::hermes_config_lock(), [&] {
    formats::YamlValue servers = servers_of(tools::hermes_read_config());
    auto& pairs = servers.pairs();
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
      const formats::YamlValue& k = it->key.untagged();
      if (k.is_string() && k.text() == id) {
        pairs.erase(it);
        break;
      }
    }
    tools::hermes_write_config(SECTION, servers);
  });
}

formats::YamlValue read_hermes_mcp_servers() { return servers_of(tools::hermes_read_config()); }

json::value hermes_entry_to_spec(std::string_view id, const json::value& entry) {
  if (!entry.is_object()) throw AppError::mcp_validation("Hermes MCP spec must be a JSON object");
  const json::object& e = entry.get_object();
  json::object definition;
  if (const json::value* command = e.if_contains("command")) {
    definition["type"] = "stdio";
    definition["command"] = *command;
    if (const json::value* args = e.if_contains("args"); non_empty_array(args)) definition["args"] = *args;
    if (const json::value* env = e.if_contains("env"); non_empty_object(env)) definition["env"] = *env;
  } else if (const json::value* url = e.if_contains("url")) {
    const json::value* transport = e.if_contains("transport");
    bool sse = transport && transport->is_string() && transport->get_string() == "sse";
    definition["type"] = sse ? "sse" : "http";
    definition["url"] = *url;
    if (const json::value* headers = e.if_contains("headers"); non_empty_object(headers)) definition["headers"] = *headers;
  } else {
    throw AppError::mcp_validation(fmt::format("Hermes MCP server '{}' has neither 'command' nor 'url' field", id));
  }
  return definition;
}

std::size_t import_mcp_from_hermes(model::MultiAppConfig& config) {
  formats::YamlValue servers = read_hermes_mcp_servers();
  std::size_t count = 0;
  std::vector<std::string> failures;
  for (const formats::YamlPair& pair : servers.pairs()) {
    const formats::YamlValue& key = pair.key.untagged();
    if (!key.is_string()) {
      spdlog::warn("[mcp::hermes] Skip Hermes MCP server with non-string key");
      continue;
    }
    const std::string& id = key.text();
    json::value entry;
    try {
      entry = formats::yaml_to_json_value(pair.value);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::hermes] Skip Hermes MCP server '{}': failed to convert YAML to JSON: {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    json::value definition;
    try {
      definition = hermes_entry_to_spec(id, entry);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::hermes] Skip invalid Hermes MCP server '{}': {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    try {
      validate_mcp_server_spec(definition);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::hermes] Skip invalid MCP server '{}' after conversion: {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    if (import_entry_and_log(config, id, definition, model::AppType::Hermes, "[mcp::hermes] MCP server '{}' enabled for Hermes",
                             "[mcp::hermes] Imported new MCP server '{}' from Hermes"))
      ++count;
  }
  if (!failures.empty())
    spdlog::warn("[mcp::hermes] Import completed with {} failures: {}", failures.size(), debug_string_list(failures));
  return count;
}

}  // namespace vellmar::tools
