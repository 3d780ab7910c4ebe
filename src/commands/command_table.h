// The fixed table of the command names the web UI may call: each name with the JSON argument keys its
// handler reads and whether it runs synchronously on the event-loop thread or as a task on the runtime.
// The table is the only place a command's name, keys and kind are written: a handler registers by name
// (Dispatcher::add) and the dispatcher takes the rest from its row.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace vellmar::commands {

enum class CommandKind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  std::string_view keys;  // the argument keys separated by single blanks, in parameter order
  CommandKind kind;

  std::vector<std::string_view> key_list() const;
};

std::span<const CommandEntry> command_table();
// Exact, case-sensitive lookup; nullptr when the name is not in the table.
const CommandEntry* find_command_entry(std::string_view name);

}  // namespace vellmar::commands
