// Pi's MCP writer: the binding of its MCP functions to the interface in tools/tool.h.
#include "tools/pi/pi_mcp.h"

#include <spdlog/spdlog.h>

#include "tools/tool.h"

namespace vellmar::tools {

static_assert(static_cast<int>(PiMcpMode::Upsert) == static_cast<int>(McpEntryMode::Write) &&
              static_cast<int>(PiMcpMode::Disable) == static_cast<int>(McpEntryMode::Disable) &&
              static_cast<int>(PiMcpMode::Remove) == static_cast<int>(McpEntryMode::Remove));

namespace {

class PiMcpWriter final : public McpWriter {
 public:
  void sync(std::string_view id, const json::value& definition) const override { sync_pi_mcp_server(id, &definition); }
  void remove(std::string_view id) const override { sync_pi_mcp_server(id, nullptr); }
  bool imports_into_working_map() const override { return false; }
  std::size_t import_servers(const database::Database& db, model::MultiAppConfig&) const override {
    return import_pi_mcp_servers(db);
  }
  bool has_chain_step() const override { return true; }
  void chain_step(const McpNodeWrite& w, const Continuation& rest) const override {
    if (w.db) pi_mcp_chain_step(*w.db, w.id, static_cast<PiMcpMode>(w.mode), w.definition, rest);
    else pi_mcp_chain_step(w.id, static_cast<PiMcpMode>(w.mode), w.definition, rest);
  }
  McpEntryMode out_of_use_mode() const override { return McpEntryMode::Disable; }
  void drop_disabled_entry(std::string_view id, const json::value& definition) const override {
    try {
      delete_pi_mcp_server(id, definition);
    } catch (const std::exception& e) {
      spdlog::warn("[mcp] 清理 Pi 中已禁用的 MCP 条目 '{}' 失败: {}", id, e.what());
    }
  }
};

}  // namespace

const McpWriter& pi_mcp_writer() {
  static const PiMcpWriter writer;
  return writer;
}

}  // namespace vellmar::tools
