// ZCode's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/zcode/zcode_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class ZCodeMcpWriter final : public McpWriter {
 public:
  // ZCode is written only while its configuration exists.
  void sync(std::string_view id, const json::value& definition) const override {
    if (zcode_config_present()) sync_zcode_mcp_server(id, build_zcode_mcp_entry(definition));
  }
  void remove(std::string_view id) const override {
    if (zcode_config_present()) remove_zcode_mcp_server(id);
  }
  bool imports_into_working_map() const override { return true; }
  std::size_t import_servers(const database::Database&, model::MultiAppConfig& target) const override {
    return import_zcode_mcp_servers(target);
  }
  // ZCode's step writes nothing and only goes on when ZCode is not installed.
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    zcode_mcp_chain_step(w.id, w.definition, rest);
  }
};

}  // namespace

const McpWriter& zcode_mcp_writer() {
  static const ZCodeMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
