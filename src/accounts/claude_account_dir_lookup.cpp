#include "accounts/claude_account_dir_lookup.h"

#include <fmt/format.h>

#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "tools/claude/claude_dirs.h"
#include "accounts/claude_account_store.h"

namespace vellmar::accounts::claude_account {

namespace sfs = std::filesystem;

namespace {

// The path's components, without the empty one that a trailing separator leaves.
std::vector<sfs::path> components(const sfs::path& p) {
  std::vector<sfs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

bool starts_with_components(const sfs::path& p, const sfs::path& prefix) {
  auto whole = components(p);
  auto head = components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (whole[i] != head[i]) return false;
  return true;
}

// Two paths name the same directory: both canonicalised where possible (else taken as given), compared as
// lower-cased text.
bool same_path(const sfs::path& a, const sfs::path& b) {
  auto normal = [](const sfs::path& p) {
    std::error_code ec;
    sfs::path c = sfs::canonical(p, ec);
    return text::to_lower_ascii((ec ? p : c).string());
  };
  return normal(a) == normal(b);
}

bool is_local_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

void validate_claude_account_dir(const sfs::path& data_dir, const sfs::path& dir) {
  const std::string shown = dir.string();
  if (text::trim(shown).empty() || !dir.is_absolute())
    throw AppError::message(fmt::format("账号目录必须是绝对路径: {}", shown));
  for (const auto& c : dir)
    if (c == "..") throw AppError::message(fmt::format("账号目录不能包含 `..`: {}", shown));
  if (!starts_with_components(dir, data_dir / "claude-accounts"))
    throw AppError::message(fmt::format("账号目录不在 ZQ Varnel 的账号根下: {}", shown));
  if (same_path(dir, paths::get_home_dir() / ".claude") || same_path(dir, tools::get_claude_config_dir()))
    throw AppError::message("不能把默认的 Claude 配置目录当作账号目录");
}

std::optional<sfs::path> find_claude_account_snapshot(const sfs::path& account_root, const std::string& account_key) {
  StoreFile store = load_claude_account_store(account_root);
  auto it = store.accounts_.find(account_key);
  if (it == store.accounts_.end() || !is_local_id(it->second.local_id_)) return std::nullopt;
  sfs::path dir = account_root / "claude-accounts" / it->second.local_id_ / "config";
  try {
    validate_claude_account_dir(account_root, dir);
  } catch (const AppError&) {
    return std::nullopt;
  }
  std::error_code ec;
  if (!sfs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::optional<sfs::path> ClaudeAccountDirLookup::lookup(const std::string& account_key) const {
  return find_claude_account_snapshot(account_root_, account_key);
}

std::shared_ptr<const ClaudeAccountLookup> claude_account_dir_lookup(sfs::path data_dir) {
  return std::make_shared<ClaudeAccountDirLookup>(std::move(data_dir));
}

}  // namespace vellmar::accounts::claude_account
