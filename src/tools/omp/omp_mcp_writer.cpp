// Oh My Pi's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/omp/omp_mcp.h"

#include <spdlog/spdlog.h>

#include "tools/tool.h"

namespace vellmar::tools {

static_assert(static_cast<int>(OmpMcpMode::Enable) == static_cast<int>(McpEntryMode::Write) &&
              static_cast<int>(OmpMcpMode::Disable) == static_cast<int>(McpEntryMode::Disable) &&
              static_cast<int>(OmpMcpMode::Remove) == static_cast<int>(McpEntryMode::Remove));

namespace {

class OmpMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_omp_mcp_server(id, &definition); }
  void remove(std::string_view id) const override { sync_omp_mcp_server(id, nullptr); }
  bool imports_into_working_map() const override { return false; }
  std::size_t import_servers(const database::Database& db, model::MultiAppConfig&) const override {
    return import_omp_mcp_servers(db);
  }
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    omp_mcp_chain_step(w.id, static_cast<OmpMcpMode>(w.mode), w.definition, w.expected, rest);
  }
  McpEntryMode out_of_use_mode() const override { return McpEntryMode::Disable; }
  bool parks_disabled_entries() const override { return true; }
  bool holds_parked_entry(std::string_view id, const json::value& definition) const override {
    return omp_holds_disabled_entry(id, definition);
  }
  void drop_disabled_entry(std::string_view id, const json::value& definition) const override {
    try {
      delete_omp_mcp_server(id, definition);
    } catch (const std::exception& e) {
      spdlog::warn("[mcp] Cleaning disabled Oh My Pi MCP '{}' failed: {}", id, e.what());
    }
  }
};

}  // namespace

const McpWriter& omp_mcp_writer() {
  static const OmpMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
