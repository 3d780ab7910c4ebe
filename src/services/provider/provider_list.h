// The provider list of one application, and the start-up question whether to import the tool's live
// settings.
//
// For most applications the list is a plain (lenient) database read. The tools that keep a provider
// catalogue of their own are reconciled first, so listing writes the database for them:
// - kimi, mcode, dsh, codebuddy (the generic merge): entries without a row become providers, every stored
//   provider takes over its entry (settings, and the entry's "name" when it is a string), is marked
//   liveConfigManaged by whether the catalogue holds it, and is saved, changed or not;
// - copilot: legacy env settings are upgraded, the providers.json entry is merged into non-official cards
//   that carry a "provider" object, and only the rows that changed are saved;
// - pi, omp: their own catalogue merges (pi_catalogue.h, omp_catalogue.h).
// The list fails only when a catalogue of the generic merge cannot be read, a merge save fails, or the
// final read fails; every other problem is logged and the stored list is returned.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "database/dao/rows.h"
#include "model/app_type.h"
#include "model/provider.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// Whether start-up imports the tool's live settings as a provider: never for an additive application
// other than copilot (the database is not read); otherwise exactly when the application has no provider
// yet. Throws the database's errors.
bool should_import_live_providers(const database::Database& db, model::AppType app);

// The providers of `app` in list order (stored ones by sort index, creation time, id; providers created
// from a catalogue during the call after them, in catalogue order). The seven native-lock applications
// (mcode, kimi, dsh, agy, copilot, workbuddy, codebuddy) hold their switch lock for the whole call.
database::OrderedMap<model::Provider> list_providers(const database::Database& db, model::AppType app);

// The generic merge of a catalogue (provider id to settings) into the rows of `app`; `account_labels`
// (provider id to label) only for kimi. A failed strict read logs "Not merging native {} providers: {}"
// and answers the lenient read; a failed save is thrown (the rows saved before it stay saved).
database::OrderedMap<model::Provider> merge_native_catalogue_providers(
    const database::Database& db, model::AppType app, const json::object& catalogue,
    const std::map<std::string, std::string>& account_labels);

// The Copilot merge against providers.json. A failed strict read logs "Not merging Copilot providers.json:
// {}" and answers the lenient read; an unreadable providers.json logs "Could not refresh Copilot
// providers.json: {}" and answers the stored providers untouched; a failed save is thrown.
database::OrderedMap<model::Provider> merge_copilot_providers(const database::Database& db);

// The stored rows of `app` that cannot be decoded, in the order they were met.
std::vector<database::UnreadableRow> list_unreadable_providers(const database::Database& db, model::AppType app);

}  // namespace vellmar::services::provider
