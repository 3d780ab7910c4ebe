// Making a provider live in Gemini CLI: its owned `.env` keys and the auth type and model of settings.json,
// written as one journaled live operation of the application "gemini".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gemini/gemini_live.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::direct {

// Writes `plan` (tools::gemini_provider_live_target of a provider, or its takeover form) into `.env`
// (owner-only: it holds the key) and settings.json, keeping every line, key and comment the program does
// not own; owned `.env` keys the plan lacks are removed. Without a plan no file is touched and the
// operation only journals and commits. Labelled "switch" with `switch_id` (which becomes current when the
// operation publishes), "apply" without. Takes the "gemini" operation lock and first finishes an earlier
// unfinished write (failing with "live.recovered_before_write" when that rolled files forward). Answers
// the files replaced. Throws AppError; a value holding CR, LF or NUL is refused before anything is written.
std::vector<std::string> switch_gemini_direct(const database::Database& db,
                                              const std::optional<tools::GeminiLiveTarget>& plan,
                                              std::optional<std::string_view> switch_id);

}  // namespace vellmar::services::direct
