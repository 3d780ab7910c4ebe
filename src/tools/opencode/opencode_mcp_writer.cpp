// OpenCode's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/opencode/opencode_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class OpenCodeMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_server_to_opencode(id, definition); }
  void remove(std::string_view id) const override { remove_server_from_opencode(id); }
  bool imports_into_working_map() const override { return true; }
  std::size_t import_servers(const database::Database&, model::MultiAppConfig& target) const override {
    return import_mcp_from_opencode(target);
  }
};

}  // namespace

const McpWriter& opencode_mcp_writer() {
  static const OpenCodeMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
