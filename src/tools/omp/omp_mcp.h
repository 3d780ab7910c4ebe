// Oh My Pi's MCP file: "mcp.json" in the Oh My Pi agent directory. Servers are entries of "mcpServers";
// beside them two top-level name lists, "disabledServers" and "enabledServers". The program owns the seven
// connection keys of an entry, its "enabled" key and its own servers' membership in the two lists; every
// other key stays as the user left it.
//
// Unlike most MCP writers, an edit refuses to touch an entry that no longer matches what the program last
// wrote, writes only when the document really changed, and refuses when the file changed on disk between
// its read and its write.
//
// Locks: the Oh My Pi MCP lock (`omp_mcp_lock`) serialises whole operations, a chain's continuation
// included; the Oh My Pi MCP file lock (`omp_mcp_file_lock`) is taken inside it for each read and each
// read-edit-write of the file. Always in that order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "tools/mcp_chain_step.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::tools {

enum class OmpMcpMode { Enable = 0, Disable = 1, Remove = 2 };

// What a write of one entry does.
struct OmpMcpEdit {
  OmpMcpMode mode = OmpMcpMode::Enable;
  // Enable/Disable: the server's definition (required). Remove: when given, the definition the entry must still match.
  SpecRef definition = nullptr;
  // Enable/Disable: the definition an existing entry must match (the previously stored definition, or the new one for
  // a new server); nullptr means `definition`.
  SpecRef expected = nullptr;
};

// "mcp.json" in the Oh My Pi agent directory; AppError when that directory cannot be resolved.
std::filesystem::path get_omp_mcp_path();

live::FileOpsLock& omp_mcp_lock();       // whole Oh My Pi MCP operations
live::FileOpsLock& omp_mcp_file_lock();  // one read, or one read-edit-write, of the file

// The document read from a text: nothing gives {}; text that is not JSON, a root that is not an object or
// an "mcpServers" that is not an object is AppError Config "omp.errors.invalidMcp".
json::value parse_omp_mcp_document(const std::optional<std::string>& text);

// Under the file lock: the document of `get_omp_mcp_path` ({} when the file is missing). Path, size and
// read errors pass; a bad document is "omp.errors.invalidMcp".
json::value omp_read_mcp_config();
inline json::value read_omp_mcp_config() { return omp_read_mcp_config(); }

// Removes the name from the list under `key` and, when `add`, appends it. Nothing happens when the key is
// absent and `add` is false; a present value that is not an array is AppError Config
// "Oh My Pi MCP '{key}' must be an array". Elements that are not strings stay.
void update_omp_server_list(json::value& document, std::string_view key, std::string_view name, bool add);

// Writes `text` to `path` when the file still holds `before` (both absent counts as equal): more than
// 1 MiB is "omp.errors.fileTooLarge"; a changed file is AppError Conflict "omp.errors.externalChange".
void write_omp_mcp_file_guarded(const std::filesystem::path& path, const std::optional<std::string>& before,
                                std::string_view text);

// Under the file lock: reads the file at `path`, applies the edit to the entry `id` and writes the file
// only when the document changed. Mismatching entries are refused with AppError InvalidInput and the file
// is left as it is.
void write_omp_mcp_entry(const std::filesystem::path& path, std::string_view id, const OmpMcpEdit& edit);
// The same with the definition as its own expected definition (Enable/Disable), or as the definition to match (Remove).
void write_omp_mcp_entry(const std::filesystem::path& path, std::string_view id, OmpMcpMode mode, SpecRef definition);

// The per-application target for "omp": under the Oh My Pi MCP lock, writes the server enabled (definition given;
// it is also the expected definition) or removes its entry whatever it holds (nullptr).
void sync_omp_mcp_server(std::string_view id, SpecRef definition);

// After a server not enabled for Oh My Pi was deleted: under the Oh My Pi MCP lock, removes its entry only
// when it is an object parked with "enabled": false and still the same configuration as `deleted_spec`.
void delete_omp_mcp_server(std::string_view id, const json::value& deleted_spec);

// Whether the file holds the server's parked entry: "enabled" exactly false, the same configuration as
// `definition`, and the name listed in "disabledServers".
bool omp_holds_disabled_entry(std::string_view id, const json::value& definition);

// The Oh My Pi node of the MCP chains: under the Oh My Pi MCP lock, writes the entry under a guarded edit
// and runs the continuation; a failing continuation puts the file back. A path that cannot be resolved
// ends the step before anything is written.
void omp_mcp_chain_step(std::string_view id, OmpMcpMode mode, SpecRef definition, const Continuation& continuation);
// The same with the expected definition of the upsert chain (the previously stored definition).
void omp_mcp_chain_step(std::string_view id, OmpMcpMode mode, SpecRef definition, SpecRef expected,
                        const Continuation& continuation);

// The chain node whose continuation gives a value (the toggle chain's updated row).
template <typename Fn>
auto omp_mcp_guarded_edit(std::string_view id, const OmpMcpEdit& edit, Fn&& continuation) -> decltype(continuation()) {
  return live::with_file_ops_lock(omp_mcp_lock(), [&] {
    std::filesystem::path path = get_omp_mcp_path();
    return live::with_file_rollback(
        path, [&] { write_omp_mcp_entry(path, id, edit); }, continuation);
  });
}

// Imports the file's servers into the database: new ids are created with only the Oh My Pi flag set
// (to the entry's state); a stored server of the same configuration gets its Oh My Pi flag set; anything
// else is skipped. Answers the number created, or AppError InvalidInput "Imported {} Oh My Pi MCP
// servers; skipped {}. Native configurations were preserved." when entries were skipped.
std::size_t import_omp_mcp_servers(const database::Database& db);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& omp_mcp_writer();

}  // namespace vellmar::tools
