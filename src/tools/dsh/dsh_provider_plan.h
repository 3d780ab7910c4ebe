// Putting one provider into the DeepSeek Harness files, or taking it out, as one write plan: the provider's
// entry in the "llm-pi-ai" override of every profile, and its API key as a reference in the credentials
// document. Before anything is written the plan refuses a change that would silently discard what the user
// set up in DeepSeek Harness itself: providers overridden by the home-level patch, a provider whose entry
// differs between profiles, and a new provider whose id a profile already uses. A refusal writes nothing;
// a failing commit step (the database change) restores every file written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tools/dsh/dsh_write_plan.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::tools {

// Refuses, with AppError Localized "dsh.providers_shadowed_by_home" naming the file, a home-level patch whose
// top-level "llm-pi-ai" entry has a "config" that is not null. A missing or blank file passes; read errors
// and YAML errors (with the path) are thrown.
void check_dsh_home_shadowing(const std::filesystem::path& home_patch);

// Refuses, with AppError Localized "dsh.provider_diverged", a provider whose entry in another profile differs
// from the primary profile's entry (the first difference, in order). Passes when the primary profile does not
// hold the provider. `texts` are the profiles' texts in the order of `profiles`.
void check_dsh_provider_diverged(const std::vector<std::filesystem::path>& profiles, std::size_t primary,
                                 const std::vector<std::string>& texts, std::string_view provider_id);

// Refuses, with AppError Localized "dsh.provider_key_taken", an id that any of the profiles already holds.
void check_dsh_provider_key_free(const std::vector<std::filesystem::path>& profiles,
                                 const std::vector<std::string>& texts, std::string_view provider_id);

// The planned text of a profile, with the plugin entry {"id": "credentials", "disabled": false} added when the
// profile is "headless", has no "credentials" plugin yet, and the provider entry's "apiKeyEnv" names a
// reference that the planned credentials text holds. Otherwise the text unchanged.
std::string ensure_dsh_headless_credentials(const std::filesystem::path& profile, const std::string& planned,
                                            const json::value& entry, std::string_view planned_credentials);

// The one routine behind the provider operations. With settings (a settingsConfig), the provider is put into
// the credentials document and every known profile (web and desktop created when missing); without, it is
// taken out of the existing profiles. `new_provider` refuses an id in use. `commit` runs inside the
// transaction after the writes; with nothing to write and no settings it runs alone. Throws AppError.
void run_dsh_provider_plan(std::string_view provider_id, const json::value* settings, bool new_provider,
                           const DshCommit& commit);

// The live-config writer's step for DeepSeek Harness: the provider written into the live files, no database
// change. Throws AppError.
void write_dsh_provider_live(std::string_view provider_id, const json::value& settings);
// The name the live-config writer calls.
inline void dsh_apply_provider_live(std::string_view provider_id, const json::value& settings) {
  write_dsh_provider_live(provider_id, settings);
}

// The provider service's save of a provider that is written to the live files: the files and the stored row
// change together. `is_new` refuses an id any profile already uses.
void save_dsh_provider(const database::Database& db, const model::Provider& provider, bool is_new);

// The provider's delete: its entry taken out of every profile, then its row deleted, together.
void delete_dsh_provider(const database::Database& db, std::string_view provider_id);

}  // namespace vellmar::tools
