#include "tools/toml_mcp_entry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <spdlog/spdlog.h>

#include "core/text.h"
#include "tools/mcp_spec.h"

namespace vellmar::tools {

using formats::TomlArray;
using formats::TomlItem;
using formats::TomlTable;
using formats::TomlValue;

namespace {

constexpr std::array<std::string_view, 12> STDIO_SKIP = {
    "type", "command", "args", "env", "cwd", "url", "headers", "http_headers", "env_http_headers",
    "http_headers_helper", "bearer_token_env_var", "oauth_resource"};
constexpr std::array<std::string_view, 9> HTTP_SKIP = {"type", "command", "args", "env",        "env_vars",
                                                       "cwd",  "url",     "headers", "http_headers"};
constexpr std::array<std::string_view, 1> OTHER_SKIP = {"type"};

constexpr std::array<std::string_view, 21> KNOWN_EXTENSION_KEYS = {
    "timeout",         "timeout_ms",        "startup_timeout_ms", "startup_timeout_sec", "connection_timeout",
    "read_timeout",    "debug",             "log_level",          "disabled",            "shell",
    "encoding",        "working_dir",       "restart_on_exit",    "max_restart_count",   "retry_count",
    "max_retry_attempts", "retry_delay",    "cache_tools_list",   "verify_ssl",          "insecure",
    "proxy"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool is_http_like(std::string_view type) { return type == "http" || type == "sse"; }

// A JSON number as TOML: an integer while it fits int64, else a float.
TomlValue toml_number(const json::value& v) {
  if (v.is_int64()) return TomlValue::integer(v.get_int64());
  if (v.is_uint64()) {
    std::uint64_t u = v.get_uint64();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return TomlValue::integer(static_cast<std::int64_t>(u));
    return TomlValue::floating(static_cast<double>(u));
  }
  return TomlValue::floating(v.get_double());
}

std::optional<TomlValue> toml_array_of_scalars(const json::array& arr) {
  if (arr.empty()) return std::nullopt;
  TomlArray out;
  for (const json::value& el : arr) {
    if (el.is_bool()) {
      out.push_back(TomlValue::boolean(el.get_bool()));
    } else if (el.is_string()) {
      out.push_back(TomlValue::string(std::string(el.get_string())));
    } else if (el.is_int64() || el.is_double()) {
      out.push_back(toml_number(el));
    } else if (el.is_uint64()) {
      if (el.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      out.push_back(toml_number(el));
    } else {
      return std::nullopt;
    }
  }
  return TomlValue::array(std::move(out));
}

// The string-valued members of an object, as a standard table (or an inline one); none when there is none.
std::optional<TomlTable> string_members_table(const json::value* v, bool inline_form) {
  if (!v || !v->is_object()) return std::nullopt;
  TomlTable table = inline_form ? TomlTable::inline_table() : TomlTable::standard();
  for (const auto& [key, member] : v->get_object())
    if (member.is_string()) table.set(key, TomlItem(TomlValue::string(std::string(member.get_string()))));
  if (table.empty()) return std::nullopt;
  return table;
}

// One other member of a definition in TOML form, or none (with the log line saying why).
std::optional<TomlItem> convert_other_member(std::string_view key, const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      spdlog::debug("[mcp::codex] 跳过字段 '{}': TOML 不支持 null 值", key);
      return std::nullopt;
    case boost::json::kind::bool_: return TomlItem(TomlValue::boolean(v.get_bool()));
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return TomlItem(toml_number(v));
    case boost::json::kind::string: return TomlItem(TomlValue::string(std::string(v.get_string())));
    case boost::json::kind::array:
      if (auto arr = toml_array_of_scalars(v.get_array())) return TomlItem(std::move(*arr));
      spdlog::warn("[mcp::codex] 跳过字段 '{}': 不支持的数组类型（混合类型或嵌套结构）", key);
      return std::nullopt;
    case boost::json::kind::object: {
      const json::object& obj = v.get_object();
      bool all_strings = !obj.empty() && std::all_of(obj.begin(), obj.end(), [](const auto& m) {
                           return m.value().is_string();
                         });
      if (all_strings) return TomlItem(TomlValue::inline_table(*string_members_table(&v, true)));
      spdlog::warn("[mcp::codex] 跳过字段 '{}': 对象值包含非字符串类型，建议使用子表语法", key);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string string_or_empty(const json::object& definition, std::string_view key) {
  const json::value* v = definition.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace



TomlTable build_toml_mcp_entry(const json::value& definition) {
  TomlTable entry = TomlTable::standard();
  if (!definition.is_object()) {
    entry.set("command", TomlItem(TomlValue::string("")));
    return entry;
  }
  const json::object& obj = definition.get_object();
  std::string_view type = effective_mcp_server_type(definition);

  if (type == "stdio") {
    entry.set("command", TomlItem(TomlValue::string(string_or_empty(obj, "command"))));
    if (const json::value* args = obj.if_contains("args"); args && args->is_array()) {
      TomlArray strings;
      for (const json::value& a : args->get_array())
        if (a.is_string()) strings.push_back(TomlValue::string(std::string(a.get_string())));
      if (!strings.empty()) entry.set("args", TomlItem(TomlValue::array(std::move(strings))));
    }
    const json::value* cwd = obj.if_contains("cwd");
    if (cwd && cwd->is_string() && !text::trim(cwd->get_string()).empty())
      entry.set("cwd", TomlItem(TomlValue::string(std::string(cwd->get_string()))));
    if (auto env = string_members_table(obj.if_contains("env"), false)) entry.set("env", TomlItem(std::move(*env)));
  } else if (is_http_like(type)) {
    entry.set("url", TomlItem(TomlValue::string(string_or_empty(obj, "url"))));
    if (auto headers = string_members_table(obj.if_contains("headers"), false))
      entry.set("http_headers", TomlItem(std::move(*headers)));
  }

  for (const auto& [key_sv, value] : obj) {
    std::string_view key = key_sv;
    bool skipped = type == "stdio" ? listed(STDIO_SKIP, key) : is_http_like(type) ? listed(HTTP_SKIP, key)
                                                                                   : listed(OTHER_SKIP, key);
    if (skipped) continue;
    std::optional<TomlItem> item = convert_other_member(key, value);
    if (!item) continue;
    entry.set(key, std::move(*item));
    if (listed(KNOWN_EXTENSION_KEYS, key))
      spdlog::debug("[mcp::codex] 已转换扩展字段 '{}'（值已省略）", key);
    else
      spdlog::debug("[mcp::codex] 已转换自定义字段 '{}'（值已省略）", key);
  }
  return entry;
}

json::array toml_string_array_to_json(const TomlArray& array) {
  json::array out;
  for (const TomlValue& v : array.values())
    if (const std::string* s = v.as_string()) out.push_back(json::value(*s));
  return out;
}

std::optional<json::value> toml_scalar_to_json(const TomlValue& value) {
  if (const std::string* s = value.as_string()) return json::value(*s);
  if (auto i = value.as_integer()) return json::value(*i);
  if (auto b = value.as_boolean()) return json::value(*b);
  if (auto d = value.as_float()) return std::isfinite(*d) ? json::value(*d) : json::value(nullptr);
  return std::nullopt;
}

}  // namespace vellmar::tools
