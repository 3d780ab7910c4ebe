// Native provider imports: the providers that OpenCode, OpenClaw, Hermes and ZCode keep in their own files
// (the ones the user made in the tool itself) mirrored into the providers table. An entry the table does
// not know is inserted (its meta has liveConfigManaged true); a known one is updated when the file's
// version differs; nothing is ever deleted, so a second run in a row answers 0. Each entry is handled on
// its own: a failing entry is logged and skipped. An import answers the number of providers it inserted
// plus the number it updated; a tool file that cannot be read, or an id list the table cannot give, is
// thrown before anything is imported.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace vellmar::database {
class Database;
}  // namespace vellmar::database

namespace vellmar::services::provider {

// Legacy and native entries (opencode_read_native_providers). A new provider is named by a native entry's
// string "name", a legacy entry's decoded name, else its id; an update sets the name, the settings and the
// meta's opencodeConfigFormat ("v2" for a native entry, none for a legacy one) when any of them differs.
std::size_t import_opencode_live_providers(const database::Database& db);

// Providers of openclaw.json that decode, in their record's JSON form. Skipped: a blank id, no models, a
// form that cannot be written. Named by the first model's name, else the id; an update replaces the
// settings only.
std::size_t import_openclaw_live_providers(const database::Database& db);

// Hermes's provider records, named and keyed by their Hermes name (a blank one is skipped); an update
// replaces the settings only.
std::size_t import_hermes_live_providers(const database::Database& db);

// One provider of ZCode's provider configuration.
struct ZCodeLiveEntry {
  std::string key;
  json::value fragment;
};
// The ZCode import over entries read from ZCode's file, skipping (silently) the ids of `managed_ids`: a new
// provider is named by the fragment's string "name", else its key; a known one gets the merge of
// `zcode_merge_settings` when that differs from what is stored.
std::size_t import_zcode_provider_entries(const database::Database& db, const std::vector<ZCodeLiveEntry>& entries,
                                          const std::unordered_set<std::string>& managed_ids);

// The stored settings updated by ZCode's fragment: when both are objects, the stored object with each of the
// fragment's members written over it, except that "models" holds exactly the fragment's models (each one
// that is an object on both sides laid over the stored model) and "options" keeps the stored options the
// fragment does not set. Otherwise the fragment.
json::value zcode_merge_settings(const json::value& stored, const json::value& fragment);

}  // namespace vellmar::services::provider
