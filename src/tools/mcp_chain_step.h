// The common shape of a tool's step in an MCP write: take the tool's lock, compute its MCP file's path,
// write the file (the primary step) and run the rest of the operation (the continuation) under a guarded
// write, so a failing continuation puts the file back. The lock is held across the continuation; a path
// that cannot be computed ends the step before anything is written.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "tools/tool.h"

namespace vellmar::tools {

inline void guarded_mcp_step(live::FileOpsLock& lock, const std::function<std::filesystem::path()>& path_of,
                             const std::function<void(const std::filesystem::path&)>& primary,
                             const Continuation& continuation) {
  live::with_file_ops_lock(lock, [&] {
    std::filesystem::path path = path_of();
    live::guarded_file_edit(path, [&] { primary(path); }, continuation);
  });
}

}  // namespace vellmar::tools
