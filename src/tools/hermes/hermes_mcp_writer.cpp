// Hermes's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/hermes/hermes_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

// Hermes is written only while its configuration exists.
class HermesMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override {
    if (hermes_config_present()) sync_server_to_hermes(id, definition);
  }
  void remove(std::string_view id) const override {
    if (hermes_config_present()) remove_server_from_hermes(id);
  }
  bool imports_into_working_map() const override { return true; }
  std::size_t import_servers(const database::Database&, model::MultiAppConfig& target) const override {
    return import_mcp_from_hermes(target);
  }
};

}  // namespace

const McpWriter& hermes_mcp_writer() {
  static const HermesMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
