// WorkBuddy's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/workbuddy/workbuddy_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class WorkBuddyMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_server_to_workbuddy(id, &definition); }
  void remove(std::string_view id) const override { sync_server_to_workbuddy(id, nullptr); }
  bool imports_into_working_map() const override { return false; }
  std::size_t import_servers(const database::Database& db, model::MultiAppConfig&) const override {
    return import_mcp_from_workbuddy(db);
  }
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    workbuddy_mcp_chain_step(w.id, w.definition, rest);
  }
};

}  // namespace

const McpWriter& workbuddy_mcp_writer() {
  static const WorkBuddyMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
