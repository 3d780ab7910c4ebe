#include "tools/gemini/gemini_mcp.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "tools/gemini/gemini_dirs.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "tools/import_target.h"
#include "tools/mcp_spec.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<std::string_view, 9> DROPPED_KEYS = {"type", "enabled", "source",   "id",  "name",
                                                          "description", "tags", "homepage", "docs"};


std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > U64_MAX / a) return U64_MAX;
  return a * b;
}

// A float truncated toward zero into 0..u64 max (NaN gives 0).
std::uint64_t truncate_saturating(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551616.0) return U64_MAX;
  return static_cast<std::uint64_t>(d);
}

// A number member as milliseconds: seconds times 1000 (`factor`), or milliseconds as they are. None for
// anything but a number.
std::optional<std::uint64_t> number_as_ms(const json::value& v, std::uint64_t factor) {
  if (v.is_int64()) return v.get_int64() < 0 ? 0 : saturating_mul(static_cast<std::uint64_t>(v.get_int64()), factor);
  if (v.is_uint64()) return saturating_mul(v.get_uint64(), factor);
  if (v.is_double()) return truncate_saturating(v.get_double() * static_cast<double>(factor));
  return std::nullopt;
}

// Takes the time-out of one kind out of the entry: the seconds key when it holds a number (the
// milliseconds key then stays), else the milliseconds key, else the default.
std::uint64_t take_timeout_ms(json::object& entry, std::string_view sec_key, std::string_view ms_key,
                              std::uint64_t fallback) {
  if (const json::value* sec = entry.if_contains(sec_key)) {
    std::optional<std::uint64_t> ms = number_as_ms(*sec, 1000);
    entry.erase(sec_key);
    if (ms) return *ms;
  }
  if (const json::value* ms_value = entry.if_contains(ms_key)) {
    std::optional<std::uint64_t> ms = number_as_ms(*ms_value, 1);
    entry.erase(ms_key);
    if (ms) return *ms;
  }
  return fallback;
}

}  // namespace

bool gemini_config_present() { return metadata_readable(tools::get_gemini_config_dir()); }

json::value read_gemini_settings_json(const sfs::path& path) {
  if (!metadata_readable(path)) return json::object();
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) return json::object();
  json::ParseError error;
  std::optional<json::value> doc = json::try_parse(*text, &error);
  if (!doc) throw AppError::json(path, SourceError::from_text(error.display()));
  return std::move(*doc);
}

json::value gemini_entry_from_spec(std::string_view id, const json::value& definition) {
  if (!definition.is_object()) throw AppError::mcp_validation(fmt::format("MCP 服务器 '{}' 不是对象", id));
  json::value out(definition, boost::json::storage_ptr());
  if (const json::value* inner = out.get_object().if_contains("server")) {
    if (!inner->is_object()) throw AppError::mcp_validation(fmt::format("MCP 服务器 '{}' server 字段不是对象", id));
    out = json::value(*inner, boost::json::storage_ptr());
  }
  json::object& obj = out.get_object();
  const json::value* type = obj.if_contains("type");
  if (type && type->is_string() && type->get_string() == "http") {
    if (const json::value* url = obj.if_contains("url")) {
      json::value moved = *url;
      obj.erase("url");
      obj["httpUrl"] = std::move(moved);
    }
  }
  for (std::string_view key : DROPPED_KEYS) obj.erase(key);
  std::uint64_t startup = take_timeout_ms(obj, "startup_timeout_sec", "startup_timeout_ms", 10000);
  std::uint64_t tool = take_timeout_ms(obj, "tool_timeout_sec", "tool_timeout_ms", 60000);
  obj["timeout"] = std::max(startup, tool);
  return out;
}

json::value gemini_entry_to_spec(const json::value& entry) {
  json::value out(entry, boost::json::storage_ptr());
  if (!out.is_object()) return out;
  json::object& obj = out.get_object();
  if (const json::value* http_url = obj.if_contains("httpUrl")) {
    json::value moved = *http_url;
    obj.erase("httpUrl");
    obj["url"] = std::move(moved);
    obj["type"] = "http";
  }
  if (!obj.contains("type")) {
    if (obj.contains("command"))
      obj["type"] = "stdio";
    else if (obj.contains("url"))
      obj["type"] = "sse";
  }
  return out;
}

json::object read_gemini_mcp_map() {
  json::value root = read_gemini_settings_json(tools::get_gemini_settings_path());
  if (!root.is_object()) return {};
  const json::value* servers = root.get_object().if_contains("mcpServers");
  if (!servers || !servers->is_object()) return {};
  json::object map;
  for (const auto& [id, entry] : servers->get_object()) map[id] = gemini_entry_to_spec(entry);
  return map;
}

void write_gemini_mcp_servers(const json::object& servers) {
  sfs::path path = tools::get_gemini_settings_path();
  json::value root = read_gemini_settings_json(path);
  json::object rebuilt;
  for (const auto& [id, definition] : servers) rebuilt[id] = gemini_entry_from_spec(id, definition);
  if (!root.is_object()) throw AppError::config("~/.gemini/settings.json 根必须是对象");
  // A member of another shape is the user's data, not an empty list: refuse rather than replace it.
  if (const json::value* old = root.get_object().if_contains("mcpServers"); old && !old->is_object() && !old->is_null())
    throw AppError::config("~/.gemini/settings.json 的 mcpServers 必须是对象");
  root.get_object()["mcpServers"] = std::move(rebuilt);
  fs::atomic_write(path, json::to_pretty(root), MCP_FILE_MODE);
}

void sync_server_to_gemini(std::string_view id, const json::value& definition) {
  if (!gemini_config_present()) return;
  live::with_file_ops_lock(live::file_ops_lock_for(tools::get_gemini_settings_path()), [&] {
    json::object servers = read_gemini_mcp_map();
    servers[id] = json::value(definition, boost::json::storage_ptr());
    write_gemini_mcp_servers(servers);
  });
}

void remove_server_from_gemini(std::string_view id) {
  if (!gemini_config_present()) return;
  live::with_file_ops_lock(live::file_ops_lock_for(tools::get_gemini_settings_path()), [&] {
    json::object servers = read_gemini_mcp_map();
    servers.erase(id);
    write_gemini_mcp_servers(servers);
  });
}

std::size_t import_mcp_from_gemini(model::MultiAppConfig& target) {
  json::object servers = read_gemini_mcp_map();
  if (servers.empty()) return 0;
  import_target_servers(target);
  std::size_t count = 0;
  std::vector<std::string> failures;
  for (const auto& [key, definition] : servers) {
    std::string id(key);
    try {
      validate_mcp_server_spec(definition);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::gemini] 跳过无效 MCP 服务器 '{}': {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    if (import_entry_and_log(target, id, definition, model::AppType::Gemini, "[mcp::gemini] MCP 服务器 '{}' 已启用 Gemini 应用",
                             "[mcp::gemini] 导入新 MCP 服务器 '{}'"))
      ++count;
  }
  if (!failures.empty())
    spdlog::warn("[mcp::gemini] 导入完成，但有 {} 项失败: {}", failures.size(), debug_string_list(failures));
  return count;
}

}  // namespace vellmar::tools
