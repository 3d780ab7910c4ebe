// The live Codex configuration in a provider's shape: {"auth": auth.json, "config": config.toml text}.
#pragma once

#include "core/json.h"

namespace vellmar::tools {

// "auth" is the parsed auth.json ({} when the file is missing), "config" the text of config.toml ("" when
// missing). auth.json is read first, so its JSON error wins over a broken config.toml. Both files missing:
// AppError localized "codex.live.missing". The errors of load_codex_config_text pass through.
json::value codex_read_live_config();

}  // namespace vellmar::tools
