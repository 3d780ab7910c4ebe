// Gemini CLI's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/gemini/gemini_mcp.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class GeminiMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_server_to_gemini(id, definition); }
  void remove(std::string_view id) const override { remove_server_from_gemini(id); }
  bool imports_into_working_map() const override { return true; }
  std::size_t import_servers(const database::Database&, model::MultiAppConfig& target) const override {
    return import_mcp_from_gemini(target);
  }
};

}  // namespace

const McpWriter& gemini_mcp_writer() {
  static const GeminiMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
