#include "tools/dsh/dsh_profile_receipt.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "tools/dsh/dsh_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

sfs::path dsh_profile_sync_receipt_path() { return get_dsh_config_dir() / ".zq-varnel-profile-sync.json"; }

std::vector<std::string> parse_dsh_profile_sync_receipt(std::string_view text) {
  std::string_view body = text::trim(text);
  if (body.empty()) return {};
  std::optional<json::value> parsed = json::try_parse(body);
  if (!parsed || !parsed->is_array()) throw AppError::config("Invalid DeepSeek Harness profile sync receipt");
  std::vector<std::string> names;
  for (const json::value& item : parsed->get_array()) {
    if (!item.is_string()) throw AppError::config("Invalid DeepSeek Harness profile sync receipt");
    names.emplace_back(item.get_string());
  }
  return names;
}

std::vector<sfs::path> dsh_existing_profiles() {
  std::vector<sfs::path> out;
  for (std::string_view name : dsh_builtin_profiles) {
    sfs::path patch = dsh_profile_patch_path(name);
    std::error_code ec;
    if (sfs::exists(patch, ec)) out.push_back(std::move(patch));
  }
  return out;
}

bool dsh_sync_receipt_check() {
  std::vector<std::string> receipt = parse_dsh_profile_sync_receipt(read_file_to_string(dsh_profile_sync_receipt_path()));
  for (const sfs::path& patch : dsh_existing_profiles()) {
    std::string name = dsh_profile_name(patch);
    if (std::find(receipt.begin(), receipt.end(), name) == receipt.end()) return true;
  }
  return false;
}

}  // namespace vellmar::tools
