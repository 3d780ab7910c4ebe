// Records that other areas keep in their own files: the one-time markers of the Codex history and
// provider migrations (kept in `localMigrations` of the device-local settings), one account of the Codex
// sign-in account store, and one saved login of the Antigravity login stash.
#pragma once

#include "model/record.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

// `completedAt` of a migration marker: RFC 3339 in UTC with the offset "+00:00", a fraction of a second
// written with 3, 6 or 9 digits (the fewest that show it whole) and none when it is zero.
std::string migration_completed_at(std::chrono::sys_time<std::chrono::nanoseconds> t);

struct CodexProviderTemplateMigration {
  std::string completed_at_;
  std::vector<std::string> migrated_provider_ids_;

  bool operator==(const CodexProviderTemplateMigration&) const = default;
};
VELLMAR_RECORD(CodexProviderTemplateMigration);

struct CodexOfficialHistoryUnifyMigration {
  std::string completed_at_;
  std::string target_provider_id_;
  std::uint64_t migrated_jsonl_files_ = 0;
  std::uint64_t migrated_state_rows_ = 0;
  std::optional<std::string> codex_config_dir_;

  bool operator==(const CodexOfficialHistoryUnifyMigration&) const = default;
};
VELLMAR_RECORD(CodexOfficialHistoryUnifyMigration);

// Same form as the unify marker, under a name of its own.
struct CodexLegacyOfficialHistoryBucketMigration {
  std::string completed_at_;
  std::string target_provider_id_;
  std::uint64_t migrated_jsonl_files_ = 0;
  std::uint64_t migrated_state_rows_ = 0;
  std::optional<std::string> codex_config_dir_;

  bool operator==(const CodexLegacyOfficialHistoryBucketMigration&) const = default;
};
VELLMAR_RECORD(CodexLegacyOfficialHistoryBucketMigration);

struct CodexThirdPartyHistoryProviderBucketMigration {
  std::string completed_at_;
  std::string target_provider_id_;
  std::vector<std::string> source_provider_ids_;
  std::uint64_t migrated_jsonl_files_ = 0;
  std::uint64_t migrated_state_rows_ = 0;
  bool scanned_history_files_ = false;

  bool operator==(const CodexThirdPartyHistoryProviderBucketMigration&) const = default;
};
VELLMAR_RECORD(CodexThirdPartyHistoryProviderBucketMigration);

// One signed-in account of the Codex sign-in manager. `refresh_token_` and `id_token_` are secrets:
// never log them.
struct CodexAccountData {
  std::string account_id_;
  std::optional<std::string> chatgpt_account_id_;
  std::optional<std::string> email_;
  std::string refresh_token_;
  std::int64_t authenticated_at_ = 0;  // Unix seconds
  std::optional<std::string> id_token_;
  std::int64_t token_updated_at_ms_ = 0;  // Unix milliseconds

  bool operator==(const CodexAccountData&) const = default;
};
VELLMAR_RECORD(CodexAccountData);

// One saved login of the Antigravity login stash; `raw_` is a credential, kept verbatim.
struct StashedLogin {
  std::string raw_;
  std::int64_t saved_at_ = 0;  // Unix milliseconds

  bool operator==(const StashedLogin&) const = default;
};
VELLMAR_RECORD(StashedLogin);

}  // namespace vellmar::model
