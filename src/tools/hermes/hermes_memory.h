// Hermes's two Markdown memory files in the "memories" folder of its configuration directory:
// "MEMORY.md", the agent's memory, and "USER.md", the user profile.
#pragma once

#include <filesystem>
#include <string_view>

#include "model/record.h"

namespace vellmar::tools {

// Which memory file; JSON "memory" or "user".
enum class MemoryKind { Memory, User };
VELLMAR_ENUM(MemoryKind);

// "MEMORY.md" for Memory, "USER.md" for User.
std::string_view hermes_memory_file_name(MemoryKind kind);

// The "memories" folder of the Hermes configuration directory (tools::get_hermes_config_dir). Never
// fails.
std::filesystem::path hermes_memories_dir();

// Replaces the kind's file with `content` through atomic_write, creating the folder when needed. Throws
// the AppError of the write (naming the path); the previous file then stays intact. Empty content leaves
// an empty file.
void write_hermes_memory_file(MemoryKind kind, std::string_view content);

}  // namespace vellmar::tools
