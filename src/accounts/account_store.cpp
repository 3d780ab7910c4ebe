#include "accounts/account_store.h"

#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/credentials.h"

namespace vellmar::accounts {

std::string account_secret_target(std::string_view label, std::string_view account_key) {
  std::string target = "vellmar.";
  target += label;
  target += '.';
  target += account_key;
  return target;
}

std::optional<std::string> read_account_secret(std::string_view label, std::string_view account_key) {
  try {
    return platform::read_secure_credential(account_secret_target(label, account_key));
  } catch (const std::exception& e) {
    spdlog::warn("[{}] 读取账号凭据失败（{}）: {}", label, account_key, e.what());
    return std::nullopt;
  }
}

void write_account_secret(std::string_view label, std::string_view account_key, std::string_view secret) {
  try {
    platform::write_secure_credential(account_secret_target(label, account_key), account_key, secret);
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError::message("保存账号凭据失败 (" + std::string(label) + ", " + std::string(account_key) +
                            "): " + e.what());
  }
}

void remove_account_secrets(std::string_view label, const std::vector<std::string>& account_keys) {
  for (const std::string& key : account_keys) {
    try {
      platform::delete_secure_credential(account_secret_target(label, key));
    } catch (const std::exception& e) {
      spdlog::warn("[{}] 删除账号凭据失败（{}）: {}", label, key, e.what());
    }
  }
}

std::vector<std::string> account_keys_on_disk(const std::filesystem::path& file) {
  std::vector<std::string> keys;
  json_file::detail::ReadBytes read = json_file::detail::read_bytes(file);
  if (!read.bytes) return keys;
  std::optional<json::value> doc = json::try_parse(*read.bytes);
  if (!doc || !doc->is_object()) return keys;
  const json::value* accounts = doc->get_object().if_contains("accounts");
  if (!accounts || !accounts->is_object()) return keys;
  for (const auto& kv : accounts->get_object()) keys.emplace_back(kv.key());
  return keys;
}

void write_account_store_text(const std::filesystem::path& file, std::string_view text) {
  // An older file readable by others is narrowed first; the rewrite keeps the target's mode.
  std::error_code ec;
  namespace stdfs = std::filesystem;
  stdfs::file_status st = stdfs::status(file, ec);
  if (!ec && stdfs::exists(st) && (st.permissions() & (stdfs::perms::group_all | stdfs::perms::others_all)) != stdfs::perms::none) {
    stdfs::permissions(file, stdfs::perms::group_all | stdfs::perms::others_all, stdfs::perm_options::remove, ec);
    if (ec) spdlog::warn("收紧账号文件权限失败 {}: {}", path_display(file), ec.message());
  }
  fs::atomic_write(file, text, account_store_mode);
}

namespace detail {
void log_secret_restore_failure(std::string_view label, std::string_view key, std::string_view reason) {
  spdlog::warn("[{}] 账号凭据无法读取（{}）: {}", label, key, reason);
}
}  // namespace detail

}  // namespace vellmar::accounts
