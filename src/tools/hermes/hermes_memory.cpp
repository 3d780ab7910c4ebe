#include "tools/hermes/hermes_memory.h"

#include "core/atomic_write.h"
#include "tools/hermes/hermes_dirs.h"

namespace vellmar::tools {

VELLMAR_ENUM_DEF(MemoryKind, "MemoryKind", "memory", "user")

std::string_view hermes_memory_file_name(MemoryKind kind) {
  return kind == MemoryKind::User ? "USER.md" : "MEMORY.md";
}

std::filesystem::path hermes_memories_dir() { return tools::get_hermes_config_dir() / "memories"; }

void write_hermes_memory_file(MemoryKind kind, std::string_view content) {
  fs::atomic_write(hermes_memories_dir() / hermes_memory_file_name(kind), content);
}

}  // namespace vellmar::tools
