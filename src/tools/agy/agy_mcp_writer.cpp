// Antigravity's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/agy/agy_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

// The chains hand Antigravity's named steps their mode as it is.
static_assert(static_cast<int>(AgyMcpMode::Upsert) == static_cast<int>(McpEntryMode::Write) &&
              static_cast<int>(AgyMcpMode::Disable) == static_cast<int>(McpEntryMode::Disable) &&
              static_cast<int>(AgyMcpMode::Remove) == static_cast<int>(McpEntryMode::Remove));

namespace {

class AgyMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_agy_mcp_server(id, &definition); }
  void remove(std::string_view id) const override { sync_agy_mcp_server(id, nullptr); }
  bool imports_into_working_map() const override { return false; }
  std::size_t import_servers(const database::Database& db, model::MultiAppConfig&) const override {
    return import_agy_mcp_servers(db);
  }
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    agy_mcp_chain_step(w.id, static_cast<AgyMcpMode>(w.mode), w.definition, rest);
  }
  McpEntryMode out_of_use_mode() const override { return McpEntryMode::Disable; }
};

}  // namespace

const McpWriter& agy_mcp_writer() {
  static const AgyMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
