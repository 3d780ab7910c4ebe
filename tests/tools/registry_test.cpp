// The registry against the tool table: a tool that the table says takes MCP entries has a writer, and its
// writer can do what the table's MCP write kind promises; so a row without its registry line (or the other
// way round) fails here rather than as a silently skipped write.
#include "tools/registry.h"

#include <gtest/gtest.h>

#include "tools/tool.h"

namespace vellmar::tools {
namespace {

using model::AppType;
using model::McpWrite;

TEST(ToolRegistry, BindsEveryMcpToolAsTheTableSays) {
  for (const model::AppInfo& row : model::APP_TABLE) {
    SCOPED_TRACE(std::string(row.id));
    const tools::McpWriter* writer = mcp_writer(row.app);
    EXPECT_EQ(writer != nullptr, row.mcp != McpWrite::None);
    EXPECT_EQ(mcp_row_writer(row.app) != nullptr, row.mcp == McpWrite::ChainEnd);
    if (writer == nullptr) continue;
    // Chain nodes and the terminal tool (its toggle) run a chain step; the simple tools are written after
    // the row and have none.
    EXPECT_EQ(writer->has_chain_step(), row.mcp != McpWrite::AfterRow);
  }
}

// How the chains take an entry out of use and which tool parks disabled entries: the facts the write
// chains read from the writers.
TEST(ToolRegistry, EntriesTakenOutOfUse) {
  std::string disabled, parks;
  for (AppType a : model::all_app_types) {
    const tools::McpWriter* writer = mcp_writer(a);
    if (writer == nullptr) continue;
    if (writer->out_of_use_mode() == tools::McpEntryMode::Disable) disabled += std::string(model::as_str(a)) + " ";
    if (writer->parks_disabled_entries()) parks += std::string(model::as_str(a)) + " ";
  }
  EXPECT_EQ(disabled, "pi agy omp ");
  EXPECT_EQ(parks, "omp ");
}

}  // namespace
}  // namespace vellmar::tools
