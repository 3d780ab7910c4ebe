// DeepSeek Harness's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/dsh/dsh_mcp.h"

#include "tools/tool.h"
#include "tools/dsh/dsh_mcp_import.h"

namespace vellmar::tools {

namespace {

class DshMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_mcp_server_to_dsh(id, definition); }
  void remove(std::string_view id) const override { remove_mcp_server_from_dsh(id); }
  bool imports_into_working_map() const override { return false; }
  std::size_t import_servers(const database::Database& db, model::MultiAppConfig&) const override {
    return import_dsh_mcp_servers(db);
  }
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    dsh_mcp_chain_step(w.id, w.definition, rest);
  }
};

}  // namespace

const McpWriter& dsh_mcp_writer() {
  static const DshMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
