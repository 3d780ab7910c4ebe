// Whole-file reads and removals where a missing file is an ordinary answer, not an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellmar::fs {

// The whole file as bytes; none when it does not exist. Any other failure is AppError::Io with the path.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Deletes the file when it exists and succeeds when it does not. Any other failure is AppError::Io with
// the path.
void remove_file_if_exists(const std::filesystem::path& path);

}  // namespace vellmar::fs
