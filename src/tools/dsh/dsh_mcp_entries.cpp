#include "tools/dsh/dsh_mcp_entries.h"

#include "core/error.h"
#include "tools/mcp_spec.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::tools {

namespace {

using formats::yaml::Value;

// The keys of "config" that carry the connection: removed and copied again from the definition on each write.
constexpr std::string_view dsh_connection_keys[] = {"command", "args", "env", "cwd", "url", "headers", "transport"};

const Value& plain(const Value& v) { return v.untagged(); }

Value& plain_mut(Value& v) {
  Value* p = &v;
  while (p->is_tagged()) p = &p->items().front();
  return *p;
}

const Value* plain_get(const Value& v, std::string_view key) {
  const Value* found = plain(v).get(key);
  return found != nullptr ? &plain(*found) : nullptr;
}

std::optional<std::string> string_at(const Value& v, std::string_view key) {
  const Value* found = plain_get(v, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->text();
}

bool matches_server(const Value& entry, std::string_view server_id) {
  if (string_at(entry, "name") != std::optional<std::string>(std::string(dsh_mcp_package_name))) return false;
  const Value* config = plain_get(entry, "config");
  if (config == nullptr) return false;
  return string_at(*config, "serverName") == std::optional<std::string>(std::string(server_id));
}

const Value* insert_sequence(const Value& item) {
  const Value* insert = plain_get(item, "insert");
  return insert != nullptr && insert->is_sequence() ? insert : nullptr;
}

struct Match {
  std::size_t item;
  std::optional<std::size_t> element;  // set for an element of the item's "insert" sequence
  const Value* entry;
};

std::vector<Match> find_matches(const std::vector<Value>& items, std::string_view server_id) {
  std::vector<Match> matches;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (matches_server(items[i], server_id)) matches.push_back(Match{i, std::nullopt, &items[i]});
    if (const Value* insert = insert_sequence(items[i])) {
      for (std::size_t j = 0; j < insert->items().size(); ++j) {
        if (matches_server(insert->items()[j], server_id)) matches.push_back(Match{i, j, &insert->items()[j]});
      }
    }
  }
  return matches;
}

bool valid_server_name(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

AppError plugin_id_in_use_error(std::string_view plugin_id) {
  return AppError::conflict("DeepSeek Harness plugin id '" + std::string(plugin_id) + "' is already in use");
}

Value build_entry(const Match* match, const std::string& plugin_id, std::string_view server_id, const json::value& definition) {
  Value entry;
  if (match != nullptr) {
    entry = plain(*match->entry);
  } else {
    entry = Value::mapping();
    entry.set("id", Value::string(plugin_id));
    entry.set("name", Value::string(std::string(dsh_mcp_package_name)));
    entry.set("config", Value::mapping());
  }
  entry.erase("disabled");

  Value config = Value::mapping();
  if (const Value* existing = entry.get("config")) {
    const Value& c = plain(*existing);
    // An empty "config:" reads as null and is taken as an empty mapping.
    if (c.is_mapping()) {
      config = c;
    } else if (!c.is_null()) {
      throw AppError::config("Invalid DeepSeek Harness MCP configuration");
    }
  }
  for (std::string_view key : dsh_connection_keys) config.erase(key);
  if (definition.is_object()) {
    for (const auto& member : definition.get_object()) {
      if (member.key() == "type") continue;
      config.set(std::string_view(member.key()), formats::yaml::from_json(member.value()));
    }
  }
  config.set("serverName", Value::string(std::string(server_id)));
  bool http = definition.is_object() && definition.get_object().contains("url");
  config.set("transport", Value::string(http ? "streamable-http" : "stdio"));
  entry.set("config", std::move(config));
  return entry;
}

[[noreturn]] void throw_diverged(std::string_view server, const std::string& profile, const std::string& reference) {
  auto fill = [&](std::string text) {
    auto replace_all = [&](std::string_view token, std::string_view with) {
      for (std::size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + with.size())) {
        text.replace(pos, token.size(), with);
      }
    };
    replace_all("{0}", server);
    replace_all("{1}", profile);
    replace_all("{2}", reference);
    return text;
  };
  throw AppError::localized(
      "dsh.mcp_diverged",
      fill("MCP 服务器 '{0}' 在 profile '{1}' 里的配置与 '{2}' 不同；改写会覆盖你在 DeepSeek Harness 里对 '{1}' "
           "做的修改。请先在 DeepSeek Harness 里把两者改成一致，或手动编辑 profiles/{1}/cordis.patch.yml。"),
      fill("MCP server '{0}' differs between the '{1}' and '{2}' profiles; writing would discard your changes in "
           "'{1}'. Make them identical in DeepSeek Harness, or edit profiles/{1}/cordis.patch.yml directly."));
}

}  // namespace

std::string dsh_mcp_plugin_id(std::string_view server_id) { return "zq-varnel-mcp-" + std::string(server_id); }

void dsh_validate_mcp_server(std::string_view server_id, const json::value& definition) {
  tools::validate_mcp_server_spec(definition);
  const json::value* type = definition.get_object().if_contains("type");
  if (type != nullptr && type->is_string() && type->get_string() == "sse") {
    throw AppError::invalid_input(
        "DeepSeek Harness supports stdio and Streamable HTTP MCP; use an HTTP endpoint instead of SSE");
  }
  if (!valid_server_name(server_id)) {
    throw AppError::invalid_input("DeepSeek Harness MCP names must contain 1–32 letters, digits, '-' or '_'");
  }
}

std::size_t dsh_count_plugin_id(const std::vector<Value>& items, std::string_view plugin_id) {
  std::size_t count = 0;
  auto check = [&](const Value& entry) {
    if (string_at(entry, "id") == std::optional<std::string>(std::string(plugin_id))) ++count;
  };
  for (const Value& item : items) {
    check(item);
    if (const Value* insert = insert_sequence(item))
      for (const Value& element : insert->items()) check(element);
  }
  return count;
}

bool dsh_plugin_id_in_use(const std::vector<Value>& items, std::string_view plugin_id) {
  return dsh_count_plugin_id(items, plugin_id) > 0;
}

Value dsh_wrap_insert_item(Value entry) {
  Value item = Value::mapping();
  item.set("insert", Value::sequence({std::move(entry)}));
  return item;
}

std::optional<Value> dsh_find_mcp_entry(std::string_view text, std::string_view server_id) {
  std::vector<Value> items = parse_dsh_patch_sequence(text);
  std::vector<Match> matches = find_matches(items, server_id);
  if (matches.empty()) return std::nullopt;
  return *matches.front().entry;
}

std::string dsh_upsert_mcp_entry(std::string_view text, std::string_view server_id, const json::value* definition) {
  std::vector<Value> items = parse_dsh_patch_sequence(text);
  std::vector<Match> matches = find_matches(items, server_id);
  if (matches.size() > 1) {
    throw AppError::config("Duplicate DeepSeek Harness MCP server '" + std::string(server_id) + "'");
  }
  if (matches.empty() && definition == nullptr) return std::string(text);
  const Match* match = matches.empty() ? nullptr : &matches.front();

  std::string plugin_id;
  if (match != nullptr) {
    std::optional<std::string> id = string_at(*match->entry, "id");
    if (!id) throw AppError::config("Assign an id to this native MCP entry before editing it in ZQ Varnel");
    plugin_id = *id;
  } else {
    plugin_id = dsh_mcp_plugin_id(server_id);
  }
  std::size_t in_use = dsh_count_plugin_id(items, plugin_id);
  if (in_use > (match != nullptr ? 1u : 0u)) throw plugin_id_in_use_error(plugin_id);

  std::optional<Value> built;
  if (definition != nullptr) built = build_entry(match, plugin_id, server_id, *definition);

  if (match == nullptr) {
    Value item = dsh_wrap_insert_item(std::move(*built));
    return splice_dsh_patch_entry(text, items.size(), false, 0, &item);
  }
  if (!match->element) {
    return splice_dsh_patch_entry(text, items.size(), true, match->item, built ? &*built : nullptr);
  }
  Value item = plain(items[match->item]);
  Value& insert = plain_mut(*item.get("insert"));
  std::vector<Value>& elements = insert.items();
  if (built) {
    elements[*match->element] = std::move(*built);
  } else {
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(*match->element));
    if (elements.empty()) return splice_dsh_patch_entry(text, items.size(), true, match->item, nullptr);
  }
  return splice_dsh_patch_entry(text, items.size(), true, match->item, &item);
}

std::string dsh_insert_mcp_entry(std::string_view text, const Value& entry) {
  if (!formats::yaml::to_json(entry)) {
    throw AppError::config("This DeepSeek Harness MCP entry contains dynamic YAML; edit it in DeepSeek Harness");
  }
  std::vector<Value> items = parse_dsh_patch_sequence(text);
  if (std::optional<std::string> id = string_at(entry, "id"); id && dsh_plugin_id_in_use(items, *id)) {
    throw plugin_id_in_use_error(*id);
  }
  Value item = dsh_wrap_insert_item(entry);
  return splice_dsh_patch_entry(text, items.size(), false, 0, &item);
}

std::string dsh_edit_mcp_profile(std::string_view text, std::string_view server_id, const json::value* definition,
                                 const Value* reference) {
  std::string current(text);
  if (definition != nullptr && reference != nullptr && !dsh_find_mcp_entry(current, server_id)) {
    current = dsh_insert_mcp_entry(current, *reference);
  }
  return dsh_upsert_mcp_entry(current, server_id, definition);
}

std::optional<Value> dsh_check_mcp_divergence(const std::vector<std::filesystem::path>& profiles,
                                              const std::vector<std::string>& texts, std::size_t preferred,
                                              std::string_view server_id) {
  std::optional<Value> reference;
  std::size_t reference_at = 0;
  if (preferred < texts.size()) {
    reference = dsh_find_mcp_entry(texts[preferred], server_id);
    reference_at = preferred;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::optional<Value> found = dsh_find_mcp_entry(texts[i], server_id);
    if (!found) continue;
    if (!reference) {
      reference = std::move(found);
      reference_at = i;
      continue;
    }
    if (*found != *reference) {
      auto name_of = [&](std::size_t k) {
        return k < profiles.size() ? dsh_profile_name(profiles[k]) : std::string("profile");
      };
      throw_diverged(server_id, name_of(i), name_of(reference_at));
    }
  }
  return reference;
}

}  // namespace vellmar::tools
