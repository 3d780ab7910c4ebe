#include "mcp/server_spec.h"

#include "core/error.h"
#include "core/text.h"

namespace vellmar::mcp {

namespace {

bool has_non_blank_string(const json::object& spec, std::string_view key) {
  const json::value* v = spec.if_contains(key);
  return v != nullptr && v->is_string() && !text::trim(std::string_view(v->get_string())).empty();
}

}  // namespace

void validate_mcp_server_spec(const json::value& spec) {
  if (!spec.is_object()) throw AppError::mcp_validation("MCP 服务器连接定义必须为 JSON 对象");
  const json::object& obj = spec.get_object();
  const json::value* type = obj.if_contains("type");
  std::string_view kind = "stdio";
  if (type != nullptr && type->is_string()) kind = std::string_view(type->get_string());
  if (kind == "stdio") {
    if (!has_non_blank_string(obj, "command")) throw AppError::mcp_validation("stdio 类型的 MCP 服务器缺少 command 字段");
  } else if (kind == "http") {
    if (!has_non_blank_string(obj, "url")) throw AppError::mcp_validation("http 类型的 MCP 服务器缺少 url 字段");
  } else if (kind == "sse") {
    if (!has_non_blank_string(obj, "url")) throw AppError::mcp_validation("sse 类型的 MCP 服务器缺少 url 字段");
  } else {
    throw AppError::mcp_validation("MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
  }
}

}  // namespace vellmar::mcp
