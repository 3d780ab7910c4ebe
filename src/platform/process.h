// Starting other programs: always an argument vector (never a shell line), other descriptors closed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vellmar::platform {

// Starts argv[0] (looked up in PATH) in its own session and reaps it in the background. Answers its pid.
// Throws AppError when it cannot be started.
pid_t spawn_detached(const std::vector<std::string>& argv,
                     const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Replaces the current process with a new run of this executable and the given arguments. Returns only
// on failure (the error is logged).
void exec_self(const std::vector<std::string>& argv);

}  // namespace vellmar::platform
