// The provider service's side of Oh My Pi's "models.yml": the merge of its catalogue into the providers
// table, and the changes that write one entry and then one row, putting the file back when the row cannot
// be written (tools/omp/omp_models.h holds the file side).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "database/dao/rows.h"
#include "model/provider.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// Under the "omp" switch lock held by the caller: reads the live catalogue and merges it as the Pi merge
// does (new providers get category "custom" and icon "omp"). Answers the number saved; read and database
// errors pass.
std::size_t sync_omp_providers_from_native(const database::Database& db);

// The provider list of omp: under the "omp" switch lock, the merge (a failure logs "Failed to read Oh My
// Pi providers; showing saved catalog: {}"), then the lenient read of omp.
database::OrderedMap<model::Provider> list_omp_providers(const database::Database& db);

// Checks the provider's id and settings (`tools::omp_validate_provider`, its error unchanged), then
// normalises it for storing.
void prepare_omp_provider(model::Provider& provider);
// Saves the row of an Oh My Pi provider; true, or the save's error.
bool save_omp_provider(const database::Database& db, const model::Provider& provider);

// Removes the entry from the models file, then deletes the row (only the row when the file does not hold
// the id); a failed delete puts the file back.
void omp_delete_provider(const database::Database& db, std::string_view id);

// Adds (`must_be_new`) or replaces the entry, then saves `provider`; a failed save puts the file back. An
// id the file does not hold, when it need not be new, only saves the row. True, or the error.
bool omp_save_provider(const database::Database& db, std::string_view id, const json::value& entry, bool must_be_new,
                       const model::Provider& provider);

}  // namespace vellmar::services::provider
