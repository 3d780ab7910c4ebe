#include <gtest/gtest.h>

#include "model/codex_records.h"
#include "record_check.h"

using namespace record_check;
using namespace vellmar::model;

TEST(CodexMigrationMarkers, ReadAndWriteBack) {
  round_trips<CodexProviderTemplateMigration>({
      R"({"completedAt":"2026-01-02T03:04:05+00:00"})",
      R"({"completedAt":"c","migratedProviderIds":["a","b"]})",
  });
  round_trips<CodexOfficialHistoryUnifyMigration>({
      R"({"completedAt":"c","targetProviderId":"openai","migratedJsonlFiles":0,"migratedStateRows":0})",
      R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":18446744073709551615,"migratedStateRows":3,"codexConfigDir":"/h/.codex"})",
  });
  round_trips<CodexLegacyOfficialHistoryBucketMigration>({
      R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":1,"migratedStateRows":2,"codexConfigDir":"d"})",
  });
  round_trips<CodexThirdPartyHistoryProviderBucketMigration>({
      R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":0,"migratedStateRows":0,"scannedHistoryFiles":false})",
      R"({"completedAt":"c","targetProviderId":"t","sourceProviderIds":["x"],"migratedJsonlFiles":4,"migratedStateRows":5,"scannedHistoryFiles":true})",
  });
  normalizes<CodexProviderTemplateMigration>({
      {R"({"migratedProviderIds":[],"completedAt":"c","extra":1})", R"({"completedAt":"c"})"},
      {R"(["c"])", R"({"completedAt":"c"})"},
  });
  normalizes<CodexOfficialHistoryUnifyMigration>({
      // only the required keys: both counts 0, no directory; written in table order
      {R"({"targetProviderId":"t","completedAt":"c"})",
       R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":0,"migratedStateRows":0})"},
      {R"({"completedAt":"c","targetProviderId":"t","codexConfigDir":null})",
       R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":0,"migratedStateRows":0})"},
      {R"(["c","t",1])", R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":1,"migratedStateRows":0})"},
  });
  normalizes<CodexThirdPartyHistoryProviderBucketMigration>({
      // an empty source list is left out, the scanned flag always written
      {R"({"completedAt":"c","targetProviderId":"t","sourceProviderIds":[]})",
       R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":0,"migratedStateRows":0,"scannedHistoryFiles":false})"},
  });
}

TEST(CodexMigrationMarkers, Errors) {
  fails<CodexOfficialHistoryUnifyMigration>({
      {R"({"completedAt":"c"})", "missing field `targetProviderId`"},
      {R"({"targetProviderId":"t"})", "missing field `completedAt`"},
      {R"({"completedAt":"c","targetProviderId":"t","migratedStateRows":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":null})", "invalid type: null, expected u64"},
      {R"({"completedAt":"c","targetProviderId":"t","migratedJsonlFiles":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"completedAt":1,"targetProviderId":"t"})", "invalid type: integer `1`, expected a string"},
      {R"(["c"])", "invalid length 1, expected struct CodexOfficialHistoryUnifyMigration with 5 elements"},
  });
  fails<CodexThirdPartyHistoryProviderBucketMigration>({
      {R"({"completedAt":"c","targetProviderId":"t","scannedHistoryFiles":null})", "invalid type: null, expected a boolean"},
      {R"({"completedAt":"c","targetProviderId":"t","sourceProviderIds":[1]})", "invalid type: integer `1`, expected a string"},
  });
  fails<CodexProviderTemplateMigration>({
      {R"({"completedAt":"c","migratedProviderIds":null})", "invalid type: null, expected a sequence"},
      {"[]", "invalid length 0, expected struct CodexProviderTemplateMigration with 2 elements"},
  });
  EXPECT_EQ(text_error<CodexProviderTemplateMigration>(R"({"completedAt":"a","completedAt":"b"})"),
            "duplicate field `completedAt` at line 1 column 32");
}

TEST(CodexMigrationMarkers, CompletedAtText) {
  using namespace std::chrono;
  sys_days day = year{2026} / 3 / 9;
  struct Case {
    nanoseconds in_day;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {hours{0}, "2026-03-09T00:00:00+00:00"},
           {hours{23} + minutes{59} + seconds{59}, "2026-03-09T23:59:59+00:00"},
           {seconds{5} + milliseconds{120}, "2026-03-09T00:00:05.120+00:00"},
           {seconds{5} + microseconds{1}, "2026-03-09T00:00:05.000001+00:00"},
           {seconds{5} + microseconds{123400}, "2026-03-09T00:00:05.123400+00:00"},
           {seconds{5} + nanoseconds{7}, "2026-03-09T00:00:05.000000007+00:00"},
       }) {
    EXPECT_EQ(migration_completed_at(day + c.in_day), c.text);
  }
  EXPECT_EQ(migration_completed_at(sys_days{year{1969} / 12 / 31} + hours{23}), "1969-12-31T23:00:00+00:00");
}

TEST(CodexLoginRecords, ReadAndWriteBack) {
  round_trips<CodexAccountData>({
      R"({"account_id":"a","refresh_token":"r","authenticated_at":-1,"token_updated_at_ms":0})",
      R"({"account_id":"a","chatgpt_account_id":"c","email":"e@x","refresh_token":"r","authenticated_at":9223372036854775807,)"
      R"("id_token":"i","token_updated_at_ms":-9223372036854775808})",
  });
  normalizes<CodexAccountData>({
      {R"({"refresh_token":"r","account_id":"a","authenticated_at":5,"email":null,"access_token":"x"})",
       R"({"account_id":"a","refresh_token":"r","authenticated_at":5,"token_updated_at_ms":0})"},
      {R"(["a",null,null,"r",5])", R"({"account_id":"a","refresh_token":"r","authenticated_at":5,"token_updated_at_ms":0})"},
  });
  round_trips<StashedLogin>({R"({"raw":"{\"token\":\"t\"}","saved_at":1700000000000})"});
  normalizes<StashedLogin>({{R"(["x",1])", R"({"raw":"x","saved_at":1})"}});
}

TEST(CodexLoginRecords, Errors) {
  fails<CodexAccountData>({
      {R"({"account_id":"a","refresh_token":"r"})", "missing field `authenticated_at`"},
      {R"({"account_id":"a","refresh_token":"r","authenticated_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"account_id":"a","refresh_token":"r","authenticated_at":1,"token_updated_at_ms":null})",
       "invalid type: null, expected i64"},
      {R"(["a"])", "invalid length 1, expected struct CodexAccountData with 7 elements"},
  });
  fails<StashedLogin>({
      {R"(["raw"])", "invalid length 1, expected struct StashedLogin with 2 elements"},
      {R"({"raw":"x"})", "missing field `saved_at`"},
      {R"({"raw":{},"saved_at":1})", "invalid type: map, expected a string"},
  });
}
