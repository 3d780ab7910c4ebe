#include "model/codex_records.h"

#include <fmt/format.h>

namespace vellmar::model {

std::string migration_completed_at(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto ns = hms.subseconds().count();
  if (ns != 0) {
    if (ns % 1'000'000 == 0) out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0) out += fmt::format(".{:06}", ns / 1'000);
    else out += fmt::format(".{:09}", ns);
  }
  return out + "+00:00";
}

VELLMAR_RECORD_DEF(CodexProviderTemplateMigration, "CodexProviderTemplateMigration",
                   field<&CodexProviderTemplateMigration::completed_at_>("completedAt"),
                   field<&CodexProviderTemplateMigration::migrated_provider_ids_>("migratedProviderIds")
                       .defaulted()
                       .omit_if_empty())

VELLMAR_RECORD_DEF(CodexOfficialHistoryUnifyMigration, "CodexOfficialHistoryUnifyMigration",
                   field<&CodexOfficialHistoryUnifyMigration::completed_at_>("completedAt"),
                   field<&CodexOfficialHistoryUnifyMigration::target_provider_id_>("targetProviderId"),
                   field<&CodexOfficialHistoryUnifyMigration::migrated_jsonl_files_>("migratedJsonlFiles").defaulted(),
                   field<&CodexOfficialHistoryUnifyMigration::migrated_state_rows_>("migratedStateRows").defaulted(),
                   field<&CodexOfficialHistoryUnifyMigration::codex_config_dir_>("codexConfigDir").array_optional())

VELLMAR_RECORD_DEF(CodexLegacyOfficialHistoryBucketMigration, "CodexLegacyOfficialHistoryBucketMigration",
                   field<&CodexLegacyOfficialHistoryBucketMigration::completed_at_>("completedAt"),
                   field<&CodexLegacyOfficialHistoryBucketMigration::target_provider_id_>("targetProviderId"),
                   field<&CodexLegacyOfficialHistoryBucketMigration::migrated_jsonl_files_>("migratedJsonlFiles").defaulted(),
                   field<&CodexLegacyOfficialHistoryBucketMigration::migrated_state_rows_>("migratedStateRows").defaulted(),
                   field<&CodexLegacyOfficialHistoryBucketMigration::codex_config_dir_>("codexConfigDir").array_optional())

VELLMAR_RECORD_DEF(CodexThirdPartyHistoryProviderBucketMigration, "CodexThirdPartyHistoryProviderBucketMigration",
                   field<&CodexThirdPartyHistoryProviderBucketMigration::completed_at_>("completedAt"),
                   field<&CodexThirdPartyHistoryProviderBucketMigration::target_provider_id_>("targetProviderId"),
                   field<&CodexThirdPartyHistoryProviderBucketMigration::source_provider_ids_>("sourceProviderIds")
                       .defaulted()
                       .omit_if_empty(),
                   field<&CodexThirdPartyHistoryProviderBucketMigration::migrated_jsonl_files_>("migratedJsonlFiles").defaulted(),
                   field<&CodexThirdPartyHistoryProviderBucketMigration::migrated_state_rows_>("migratedStateRows").defaulted(),
                   field<&CodexThirdPartyHistoryProviderBucketMigration::scanned_history_files_>("scannedHistoryFiles").defaulted())

VELLMAR_RECORD_DEF(CodexAccountData, "CodexAccountData",
                   field<&CodexAccountData::account_id_>("account_id"),
                   field<&CodexAccountData::chatgpt_account_id_>("chatgpt_account_id").array_optional(),
                   field<&CodexAccountData::email_>("email").array_optional(),
                   field<&CodexAccountData::refresh_token_>("refresh_token"),
                   field<&CodexAccountData::authenticated_at_>("authenticated_at"),
                   field<&CodexAccountData::id_token_>("id_token").array_optional(),
                   field<&CodexAccountData::token_updated_at_ms_>("token_updated_at_ms").defaulted())

VELLMAR_RECORD_DEF(StashedLogin, "StashedLogin",
                   field<&StashedLogin::raw_>("raw"),
                   field<&StashedLogin::saved_at_>("saved_at"))

}  // namespace vellmar::model
