// The interfaces a tool implements, so that the flows above reach every tool the same way; tools/registry
// binds each application to its implementations. The MCP side: one server written into or taken out of
// the tool's file, the import of the tool's own servers, and for the tools of the write chains the chain
// step (a toggle runs the same step as a one-node chain). The provider side: taking the common
// configuration snippet back out of a provider's settings, and making one stored provider live in a tool
// whose own file holds several providers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vellmar::model {
struct MultiAppConfig;
}  // namespace vellmar::model
namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct McpServer;
}

namespace vellmar::tools {

// A server's connection settings when its entry is to be written; nullptr when the entry is to be taken
// out of use.
using SpecRef = const json::value*;

// The rest of an MCP write after one tool's file: later tools' files and, last of all, the database row.
using Continuation = std::function<void()>;

// What a chain node does with the server's entry in its tool's file.
enum class McpEntryMode {
  Write = 0,    // write the entry from the definition (enabled)
  Disable = 1,  // keep the entry but mark it disabled (the tools that keep disabled entries)
  Remove = 2,   // take the entry out
};

// One node's write, as the tool's step receives it. The pointers stay valid for the step's whole run.
struct McpNodeWrite {
  std::string_view id;
  McpEntryMode mode = McpEntryMode::Write;
  SpecRef definition = nullptr;  // the entry to write; nullptr when the entry is taken out of use
  SpecRef expected = nullptr;    // a tool that parks disabled entries: what its existing entry must still match
  // The stored servers, for a tool whose name rules compare with them (Pi); without it only the tool's own
  // file is checked.
  const database::Database* db = nullptr;
};

// A tool's MCP writer and importer.
class McpWriter {
 public:
  virtual ~McpWriter() = default;

  // Writes the server `id` with `definition` (the unified form) into the tool's file, in the tool's entry
  // form. Throws the tool's AppError.
  virtual void sync(std::string_view id, const json::value& definition) const = 0;
  // Takes the server `id` out of the tool's file: removed, or kept disabled where the tool keeps disabled
  // entries. Throws the tool's AppError.
  virtual void remove(std::string_view id) const = 0;

  // Whether the importer fills a working map that the caller saves (true), or saves by itself (false).
  virtual bool imports_into_working_map() const = 0;
  // Imports the servers the tool's own configuration declares. A working-map importer adds them to the
  // unified list of `target` (created when absent) and answers how many it added or newly enabled; the
  // caller saves them. A direct importer compares with the servers stored in `db`, saves them itself and
  // answers the number of new servers. Each uses only its own argument.
  virtual std::size_t import_servers(const database::Database& db, model::MultiAppConfig& target) const = 0;

  // The tools of the write chains. `chain_step` takes the tool's lock, computes its MCP file path (a
  // failure ends the step before any write), writes the entry under a guarded write and runs `rest` inside
  // the guard, holding the lock until `rest` has returned. A tool without a step is passed over.
  virtual bool has_chain_step() const { return false; }
  virtual void chain_step(const McpNodeWrite& write, const Continuation& rest) const {
    (void)write;
    rest();
  }
  // How the entry is taken out of use in a chain when the server is no longer enabled for the tool.
  virtual McpEntryMode out_of_use_mode() const { return McpEntryMode::Remove; }
  // A tool that parks disabled entries keeps a disabled server's entry with its definition: its node is
  // given the definition in every mode, and the definition its existing entry must still match.
  virtual bool parks_disabled_entries() const { return false; }
  // Whether the tool's file still holds the server's entry parked as disabled. Throws the tool's AppError.
  virtual bool holds_parked_entry(std::string_view id, const json::value& definition) const {
    (void)id;
    (void)definition;
    return false;
  }
  // After the server was deleted while not enabled for the tool: drops the disabled entry the tool may
  // still hold. Never throws: a failure is logged.
  virtual void drop_disabled_entry(std::string_view id, const json::value& definition) const {
    (void)id;
    (void)definition;
  }
};

// The tool whose MCP file changes together with the database row itself, in the chains' terminal step.
class McpRowWriter {
 public:
  virtual ~McpRowWriter() = default;
  // Saves the row together with the tool's file (the server enabled for the tool now or before).
  virtual void save(const database::Database& db, const model::McpServer& server) const = 0;
  // Deletes the row together with the tool's entry (the server enabled for the tool).
  virtual void remove(const database::Database& db, std::string_view id) const = 0;
  // Deletes the row and what the tool keeps parked for the id, without touching the tool's MCP file.
  virtual void forget(const database::Database& db, std::string_view id) const = 0;
};

}  // namespace vellmar::tools

namespace vellmar::tools {

// A tool whose providers share a common configuration snippet: the snippet's content is taken back out of
// one provider's settings in the tool's own form (a JSON object, a config.toml fragment, ...).
class CommonConfigSnippet {
 public:
  virtual ~CommonConfigSnippet() = default;
  // A new settings value without what `snippet` (trimmed, not blank) contributes; the input is left
  // unchanged. Throws AppError Message for a snippet, or the tool's own text, that does not parse. By
  // default a tool keeps its providers' settings as they are.
  virtual json::value strip(const json::value& settings_config, std::string_view snippet) const {
    (void)snippet;
    return settings_config;
  }
  // The part of `settings` (a provider's or the live settings) that belongs to no provider: the tool's
  // snippet text, "{}" (a JSON tool) or "" (a TOML tool) when nothing is shared. Credentials never go in.
  // Throws AppError Message when the tool's own text does not parse.
  virtual std::string extract(const json::value& settings) const = 0;
  // Whether a provider's settings already carry the snippet's content (providers stored before the
  // common-config option existed). Settings or a snippet that do not parse never match. By default none.
  virtual bool holds(const json::value& settings_config, std::string_view snippet) const {
    (void)settings_config;
    (void)snippet;
    return false;
  }
};

}  // namespace vellmar::tools

namespace vellmar::model {
struct Provider;
}  // namespace vellmar::model

namespace vellmar::tools {

// What one tool does to make one stored provider live in its own files, for the tools whose file holds
// many providers side by side: the entry that belongs to the provider's id is written and every other
// entry stays as it was. A tool may instead refuse the provider (AppError InvalidInput naming the service
// that owns it) or pass over it without writing anything. The tools with one current provider are written
// by the journaled back-ends of the services instead and have no LiveWriter.
class LiveWriter {
 public:
  virtual ~LiveWriter() = default;
  // Writes, refuses or passes over `provider`. Throws the tool's AppError; nothing is retried and nothing
  // an earlier step wrote is undone here (the tool's own writer keeps its file whole).
  virtual void write(const model::Provider& provider) const = 0;
  // The files `write` may change, so that a caller can put them back when a later step of its operation
  // fails. Empty for a writer that writes nothing.
  virtual std::vector<std::filesystem::path> live_files() const { return {}; }
};

}  // namespace vellmar::tools
