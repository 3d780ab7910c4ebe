// The one way files are written: a temporary file beside the (link-resolved) target, then a rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace vellmar::fs {

// Writes `data` to `path` atomically. Throws AppError. The file keeps the target's mode when it exists,
// else gets `mode` when given, else 0644. Missing parent directories are created.
void atomic_write(const std::filesystem::path& path, std::string_view data, std::optional<mode_t> mode = std::nullopt);

}  // namespace vellmar::fs
