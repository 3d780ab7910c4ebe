// The connection settings of an MCP server as every tool writer and importer reads them: their check,
// the transport a writer chooses an entry form by, and the working set of an importer that compares a
// tool's entries with the stored servers.
//
// Connection settings ("the definition") are the `server` member of an McpServer: normally an object with
// "type" ("stdio", "http" or "sse"; absent means stdio), "command", "args", "env", "url" and "headers".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "database/dao/rows.h"
#include "model/mcp_server.h"

namespace vellmar::database {
class Database;
}  // namespace vellmar::database

namespace vellmar::tools {

// MCP entries may carry keys and tokens: a new tool file is owner-only (an existing file keeps its mode).
inline constexpr mode_t MCP_FILE_MODE = 0600;

// Whether the file's metadata can be read (it exists and its folders can be searched).
bool metadata_readable(const std::filesystem::path& p);

// Throws AppError::McpValidation when the definition is not an object, names an unknown transport, or lacks the
// non-blank "command" (stdio) or "url" (http, sse) its transport needs. Nothing else is checked.
void validate_mcp_server_spec(const json::value& definition);

// The transport a writer uses: a string "type" other than "stdio" as it is; else "stdio" for a non-blank
// "command", "http" for a non-blank "url", and "stdio" for anything else (a non-object included).
std::string_view effective_mcp_server_type(const json::value& definition);

// What an importer compares a tool's entries with: the readable stored servers by id, in stored order
// (a slot is emptied when its server is taken), and the ids of the stored rows that could not be read.
struct McpImportBase {
  database::OrderedMap<std::optional<model::McpServer>> servers;
  std::vector<std::string> unreadable_ids;

  bool is_unreadable(std::string_view id) const;
};

McpImportBase collect_unreadable_mcp_ids(database::LoadedRows<model::McpServer> loaded);

// Hands out the stored server of exactly that id once; none when there is none or it was taken before.
std::optional<model::McpServer> take_stored_mcp_server(McpImportBase& base, std::string_view id);

// One import of a tool's MCP entries into the stored servers. The importer walks the tool's entries and,
// for each, skips what cannot be taken (with the standard notes) or `save`s it: a stored server of the same
// id whose definition matches gets the tool's flag, a mismatching one is a conflict, and an unknown id becomes a
// new server named by its id. `finish` logs every skip and fails with the summary when anything was
// skipped, after everything else was saved.
class McpImportRun {
 public:
  McpImportRun(const database::Database& db, model::AppType app);

  // True (with the note "'{id}': stored server is unreadable") when the stored row of `id` is unreadable.
  bool skip_unreadable(std::string_view id);
  // False (with the note "'{id}': invalid transport configuration") when `definition` fails the definition check.
  bool check_spec(std::string_view id, const json::value& definition);
  void skip(std::string note);
  // `same` compares the stored definition with `definition`; `fill_new` completes a new server before it is saved.
  void save(const std::string& id, json::value definition, bool enabled,
            const std::function<bool(const json::value& stored, const json::value& incoming)>& same,
            const std::function<void(model::McpServer&)>& fill_new = {});
  // The readable stored servers not taken yet.
  const McpImportBase& base() const { return base_; }
  // The number of new servers; throws `import_skipped_error` for `tool` when anything was skipped.
  std::size_t finish(std::string_view tool) const;

 private:
  const database::Database& db_;
  model::AppType app_;
  McpImportBase base_;
  std::vector<std::string> skipped_;
  std::size_t created_ = 0;
};

// Removes every string element equal to `text`; the other elements keep their order.
void remove_string_from_json_array(json::array& array, std::string_view text);

// "Imported {count} {tool} MCP servers; skipped {notes}. Native configurations were preserved." as
// AppError::InvalidInput, the notes joined by "; ".
AppError import_skipped_error(std::size_t count, std::string_view tool, const std::vector<std::string>& notes);

}  // namespace vellmar::tools
