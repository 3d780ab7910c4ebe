// Copilot CLI's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/copilot/copilot_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class CopilotMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_copilot_mcp_server(id, &definition); }
  void remove(std::string_view id) const override { sync_copilot_mcp_server(id, nullptr); }
  bool imports_into_working_map() const override { return false; }
  std::size_t import_servers(const database::Database& db, model::MultiAppConfig&) const override {
    return import_copilot_mcp_servers(db);
  }
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    // Its step here is the toggle's node.
    copilot_mcp_chain_step(w.id, w.definition, rest);
  }
};

// Copilot CLI is no node of the upsert and delete chains: its file changes with the row, in their terminal step.
class CopilotMcpRowWriter final : public McpRowWriter {
 public:
  void save(const database::Database& db, const model::McpServer& server) const override {
    save_mcp_server_with_copilot_sync(db, server);
  }
  void remove(const database::Database& db, std::string_view id) const override {
    delete_mcp_server_with_copilot_sync(db, id);
  }
  void forget(const database::Database& db, std::string_view id) const override { remove_copilot_mcp_server(db, id); }
};

}  // namespace

const McpWriter& copilot_mcp_writer() {
  static const CopilotMcpWriter writer;
  return writer;
}

const McpRowWriter& copilot_mcp_row_writer() {
  static const CopilotMcpRowWriter writer;
  return writer;
}

}  // namespace vellmar::tools
