// The provider service's view of Kimi Code's config.toml: the catalogue the list merges, the provider
// behind "default_model", the guarded delete of a provider from the file and the database together, and
// the handling of providers bound to a Kimi account signed in through this program (their look in the
// list, the sign-in check before a switch, and the removal of their credentials after a delete).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/provider.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// Provider key to {"provider": <its table>, "models": {<model key>: <model table>, ...}} in file order;
// a model belongs to the provider its "provider" string names. Throws the parse errors of config.toml.
json::object read_kimi_provider_catalogue();

bool kimi_has_provider(std::string_view key);
// The provider of the model "default_model" names, when that model exists and its provider is declared.
std::optional<std::string> kimi_default_provider_key(const json::object& config);
std::optional<std::string> kimi_current_provider_id();

// Under the Kimi Code lock: takes the provider out of config.toml, then deletes its kimi row; a failed
// row delete puts the file back (unless someone changed it meanwhile).
void delete_kimi_provider(const database::Database& db, std::string_view provider_id);

// Whether the settings belong to a Kimi account signed in through this program.
bool is_managed_kimi_account(const json::value& settings);

// Provider id to the account's display label.
std::map<std::string, std::string> kimi_account_labels();
// The list's touch for a Kimi provider: a managed account provider becomes official, gets its account
// name (when unnamed, named by id or "Kimi Official..."), the "kimi" icon and the vendor site of its
// region; any other provider loses an "official" category.
void apply_kimi_account_presentation(model::Provider& provider, const std::optional<std::string>& label);

// A managed account provider must have usable credentials on this computer: else the localized AppError
// "kimi.account.not_signed_in". Any other provider passes.
void ensure_kimi_account_signed_in(const json::value& settings);

// After a delete: the credentials file of a managed account provider is deleted only when it is named
// "kimi-code-zqv-..." and lies in the credentials folder of the Kimi Code home; then the account leaves
// kimi_accounts.json. Returns the failure text, or none.
std::optional<std::string> remove_kimi_managed_credentials(std::string_view provider_id, const json::value& settings);

}  // namespace vellmar::services::provider
