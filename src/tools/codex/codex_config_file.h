// Reading Codex's "config.toml" for the importers: the text, checked to be TOML when it is not blank.
#pragma once

#include <string>

namespace vellmar::tools {

// The text of Codex's config.toml; empty when its metadata cannot be read. A non-blank text that is not
// TOML fails with AppError Toml for "config.toml"; a read failure is AppError Io with the path.
std::string load_codex_config_text();

}  // namespace vellmar::tools
