// Codex's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/codex/codex_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class CodexMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_server_to_codex(id, definition); }
  void remove(std::string_view id) const override { remove_server_from_codex(id); }
  bool imports_into_working_map() const override { return true; }
  std::size_t import_servers(const database::Database&, model::MultiAppConfig& target) const override {
    return import_mcp_from_codex(target);
  }
};

}  // namespace

const McpWriter& codex_mcp_writer() {
  static const CodexMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
