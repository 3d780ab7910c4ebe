// Reading the Gemini CLI `.env` file into its variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace vellmar::tools {

// The variables of the live `.env` (get_gemini_env_path), in file order, a later line replacing an earlier
// one's value; quoted values are unquoted. A file whose metadata cannot be read gives none; a read failure
// is AppError Io.
std::vector<std::pair<std::string, std::string>> gemini_read_live_config();

// The pairs as a JSON object of strings.
json::object gemini_env_object(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vellmar::tools
