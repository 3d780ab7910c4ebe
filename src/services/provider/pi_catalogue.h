// The provider catalogues that Pi ("models.json") and Oh My Pi ("models.yml") keep themselves, merged
// into the providers table: an entry without a row becomes a provider, a stored provider takes over its
// entry's settings and display name. Providers missing from a catalogue stay as they are, and
// liveConfigManaged is never touched here.
//
// The list branches take the switch lock of "pi" or "omp", merge, and answer the stored list whatever
// the merge did: a catalogue that cannot be read or merged is logged and the saved providers are shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "database/dao/rows.h"
#include "model/app_type.h"
#include "model/provider.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// Prepares a Pi or Oh My Pi provider for storing: out of the failover queue, and a meta (when there is
// one) reduced to its usage script, partner flag and partner promotion key.
void normalize_native_catalogue_provider(model::Provider& provider);

// The entry's "name" when it is a string that is not blank (kept untrimmed); else none.
std::optional<std::string> pi_config_display_name(const json::value& entry);

// Takes the entry's display name (when it has one) and the entry as the settings.
void apply_pi_native_config(model::Provider& provider, const json::value& entry);

// Merges a catalogue (key to entry, in catalogue order) into the rows of `app` (pi or omp): new keys
// become providers of category "custom" with `icon`; stored providers are saved only when their name or
// settings changed. Answers the number saved. The strict read's error and a failed save pass (providers
// saved before stay saved).
std::size_t merge_native_catalogue(const database::Database& db, model::AppType app, const json::object& catalogue,
                                   std::string_view icon);

// The Pi merge of a catalogue read with `tools::load_pi_state`.
std::size_t sync_pi_providers_from_native(const database::Database& db, const json::object& catalogue);

// The provider list of pi: under the "pi" switch lock, reads the catalogue (a failure logs "Failed to read
// Pi providers; showing saved catalog: {}") and merges it (a failure logs "Failed to sync Pi providers
// from native config: {}"); answers the lenient read of pi.
database::OrderedMap<model::Provider> list_pi_providers(const database::Database& db);

}  // namespace vellmar::services::provider
