// The providers table family: `providers` and `provider_endpoints`, read and written by the `Database`
// operations declared in database.h (reads, saves, current flags, official seeds, targeted updates).
// Include this header to use their results.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "model/app_type.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "model/provider.h"

namespace vellmar::database {

// One entry of a new sort order of an application's providers (argument of the provider commands).
struct ProviderSortUpdate {
  std::string id_;
  std::size_t sort_index_ = 0;
  bool operator==(const ProviderSortUpdate&) const = default;
};
VELLMAR_RECORD(ProviderSortUpdate);

// One of the built-in official providers.
struct OfficialSeed {
  std::string_view id;
  std::string_view name;
  std::string_view website_url;
  std::string_view icon;
  std::string_view icon_color;
  std::string_view settings_config;  // JSON text
  app::AppType app;
};
extern const std::array<OfficialSeed, 5> OFFICIAL_SEEDS;

// Whether `id` is the id of any official seed, whatever its application.
bool is_official_seed_id(std::string_view id);

// Settings key recording that the start-up seeding ran to completion.
inline constexpr std::string_view OFFICIAL_PROVIDERS_SEEDED_KEY = "official_providers_seeded";

// The context that names a provider in conversion messages: "供应商 {id}".
std::string provider_context(std::string_view id);

}  // namespace vellmar::database
