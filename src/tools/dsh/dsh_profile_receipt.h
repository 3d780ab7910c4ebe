// The profile sync receipt: ".zq-varnel-profile-sync.json" in the DeepSeek Harness directory, a compact
// JSON array of the names of the profiles that were seeded with the live-managed providers and MCP
// servers. A profile whose name is missing from it is still to be seeded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::tools {

// DSH directory + ".zq-varnel-profile-sync.json".
std::filesystem::path dsh_profile_sync_receipt_path();

// The names in a receipt text. Blank text (a missing file included): none. Anything but one JSON array of
// strings: AppError Config "Invalid DeepSeek Harness profile sync receipt".
std::vector<std::string> parse_dsh_profile_sync_receipt(std::string_view text);

// For each of web, desktop, headless and acp, its patch path when that file exists.
std::vector<std::filesystem::path> dsh_existing_profiles();

// Whether a profile on disk is missing from the receipt (false when none exists). Read failures other than
// a missing receipt are AppError Io.
bool dsh_sync_receipt_check();

}  // namespace vellmar::tools
