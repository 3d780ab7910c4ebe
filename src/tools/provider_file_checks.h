// Small checks that the tools' provider files and validators share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.h"

namespace vellmar::tools {

// net::is_valid_http_endpoint of the text.
bool is_http_endpoint_url(std::string_view text);

// The metadata check of a removal: false when the file is absent (ENOENT, or a path component that is not
// a folder, ENOTDIR); true when it exists. Any other failure to read the metadata (a permission error, an
// I/O error) is AppError Io with the path: the caller must not report the removal as done.
bool removal_target_exists(const std::filesystem::path& path);

// The entry's "id" when it is an object whose "id" is a string that is not blank, trimmed.
std::optional<std::string> model_entry_id(const json::value& entry);
// Null, or a string that is empty after trimming.
bool is_blank_value(const json::value& value);

// The shape shared by Gemini CLI and Antigravity provider settings: `env`, when present, is an object;
// `config`, when present, is an object or null. Throws the localized AppError
// "gemini.validation.invalid_env" / "gemini.validation.invalid_config".
void validate_gemini_settings_objects(const json::value& settings);

}  // namespace vellmar::tools
