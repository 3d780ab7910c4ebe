#include "mcp/mcp_spec.h"

#include "core/error.h"
#include "core/text.h"

namespace vellmar::mcp {

namespace {

bool has_non_blank_string(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  return v && v->is_string() && !text::trim(v->get_string()).empty();
}

}  // namespace

void validate_mcp_server_spec(const json::value& spec) {
  if (!spec.is_object()) throw AppError::mcp_validation("MCP 服务器连接定义必须为 JSON 对象");
  const json::object& obj = spec.get_object();
  std::string_view type = "stdio";
  if (const json::value* t = obj.if_contains("type"); t && t->is_string()) {
    type = t->get_string();
    if (type != "stdio" && type != "http" && type != "sse")
      throw AppError::mcp_validation("MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
  }
  if (type == "stdio" && !has_non_blank_string(obj, "command"))
    throw AppError::mcp_validation("stdio 类型的 MCP 服务器缺少 command 字段");
  if (type == "http" && !has_non_blank_string(obj, "url"))
    throw AppError::mcp_validation("http 类型的 MCP 服务器缺少 url 字段");
  if (type == "sse" && !has_non_blank_string(obj, "url"))
    throw AppError::mcp_validation("sse 类型的 MCP 服务器缺少 url 字段");
}

std::string_view effective_mcp_server_type(const json::value& spec) {
  if (!spec.is_object()) return "stdio";
  const json::object& obj = spec.get_object();
  if (const json::value* t = obj.if_contains("type"); t && t->is_string() && t->get_string() != "stdio")
    return t->get_string();
  if (has_non_blank_string(obj, "command")) return "stdio";
  if (has_non_blank_string(obj, "url")) return "http";
  return "stdio";
}

}  // namespace vellmar::mcp
