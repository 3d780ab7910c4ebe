// One application's live configuration read back from the tool's own files, in the shape of that
// application's provider settings.
#pragma once

#include "core/json.h"
#include "model/app_type.h"

namespace vellmar::services::provider {

// Reads only; takes no lock. Claude Code, Gemini CLI (its .env), OpenCode, OpenClaw and Hermes fail with
// their localized missing-file error when the file is absent; Claude Desktop, Pi and Oh My Pi are always
// refused. Read, parse and conversion errors of the tool readers are thrown unchanged.
json::value read_live_settings(model::AppType app);

}  // namespace vellmar::services::provider
