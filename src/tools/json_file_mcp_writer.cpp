// The MCP writers of the tools with a plain JSON MCP file (VoziRid Code, Kimi Code): the binding of the
// shared JSON-file functions, each with its tool's adapter, to the interface in tools/tool.h.
#include "tools/json_file_adapter.h"

#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class JsonFileMcpWriter final : public McpWriter {
 public:
  explicit JsonFileMcpWriter(const JsonFileMcpAdapter& adapter) : adapter_(adapter) {}

  void sync(std::string_view id, const json::value& definition) const override {
    sync_json_file_mcp_entry(adapter_, id, &definition);
  }
  void remove(std::string_view id) const override { sync_json_file_mcp_entry(adapter_, id, nullptr); }
  bool imports_into_working_map() const override { return false; }
  std::size_t import_servers(const database::Database& db, model::MultiAppConfig&) const override {
    return import_json_file_mcp_servers(adapter_, db);
  }
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    json_file_mcp_chain_step(adapter_, w.id, w.definition, rest);
  }

 private:
  const JsonFileMcpAdapter& adapter_;
};

}  // namespace

const McpWriter& mcode_mcp_writer() {
  static const JsonFileMcpWriter writer(MCODE_MCP_ADAPTER);
  return writer;
}

const McpWriter& kimi_code_mcp_writer() {
  static const JsonFileMcpWriter writer(KIMI_CODE_MCP_ADAPTER);
  return writer;
}

}  // namespace vellmar::tools
