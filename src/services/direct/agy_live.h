// Making a provider live in Antigravity: its gateway, headers and model catalogue merged into
// config.json as one journaled live operation of the application "agy".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "formats/conflict_policy.h"
#include "tools/agy/agy_live.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// Checks and projects `target` (its AppError is thrown before anything is locked or written) and writes
// config.json owner-only: the editor's `edits` first (when there are any; a conflict under "refuse" fails
// the write), then the members `previous` (the provider the file holds now, when known and readable)
// projected are replaced by the target's (a member both set keeps the target's value, so re-applying a
// provider over itself leaves its gateway in place), every other member stays. Labelled "switch" with
// `switch_id`, "apply" without. Answers the files replaced. Throws AppError.
std::vector<std::string> apply_agy_direct(const database::Database& db, const model::Provider* previous,
                                          const model::Provider& target, std::optional<std::string_view> switch_id,
                                          const std::optional<tools::AgyConfigEdits>& edits = std::nullopt);

// Only the editor's edits of config.json, as an "apply" that changes no current provider; nothing at all
// without edits. Throws AppError.
std::vector<std::string> apply_agy_edits(const database::Database& db, const std::optional<tools::AgyConfigEdits>& edits);

// The Antigravity sign-in as a switch needs it (the account manager implements it).
class AgySignIn {
 public:
  virtual ~AgySignIn() = default;
  // Moves the sign-in to the account `provider` is bound to; a provider bound to none needs nothing.
  // Throws AppError.
  virtual void switch_to_provider_account(const model::Provider& provider) = 0;
};

// The mode controller's route refresh for "agy" onto a provider: an error text when it failed.
using AgyRouteRefresh = std::function<std::optional<std::string>(std::string_view provider_id)>;

// Makes the stored provider `provider_id` Antigravity's current one. Its settings are checked first
// (nothing is touched on a failure), then the application is settled.
//
// Routed: an official provider is refused with "switch.official_blocked_by_proxy"; otherwise the route is
// refreshed through `refresh_route`, and a reported error fails with "切换路由失败: {}".
// Direct: the sign-in moves first (`sign_in`, when given; it stays moved if the file write fails), then
// config.json is written as a "switch" from the current provider (or the target itself when there is
// none, the current one is the target, or it cannot be read) to the target.
// Throws AppError; a provider that is not stored fails with "供应商 {} 不存在".
void switch_agy_provider(const database::Database& db, AgySignIn* sign_in, std::string_view provider_id,
                         const AgyRouteRefresh& refresh_route);

// What the provider editor hands over with a save: the settings as the editor loaded them and its
// conflict policy for config.json.
struct AgyEditorSaveInput {
  json::value base_;
  formats::ConflictPolicy policy_ = formats::ConflictPolicy::Refuse;
};

// The account reference of a provider for the sign-in: the trimmed non-empty env GEMINI_API_KEY of an
// official Antigravity provider (it names the bound account), none otherwise.
std::optional<std::string> agy_provider_account_ref(const model::Provider& provider);

// Saves an edited Antigravity provider and brings config.json along. The settings lose the editor's
// "liveConfig" (with `editor_save`, its changes against the base become the edits of config.json; a
// "liveConfig" that is not an object fails with "provider.agy.editor.invalid_shape") and must check out
// (build_agy_live_settings); both happen before anything is written. Then, with the application settled:
// - routed: the row is saved, the sign-in moves when the provider is current and its account changed, the
//   edits are applied, and the route is refreshed (a reported error text fails with that text);
// - direct, another provider current: the row is saved and the edits applied;
// - direct, this provider or none current: the row is saved, the sign-in moves when the account changed,
//   and config.json is written from the stored version to the new one ("apply"), or, with no current
//   provider, as a "switch" that makes this provider current.
// When a step after the save fails, the stored row is put back (removed when there was none), unless an
// "agy" live operation is still pending in the journal (a later start completes it). Throws AppError.
void update_agy_provider(const database::Database& db, AgySignIn* sign_in, model::Provider provider,
                         const std::optional<AgyEditorSaveInput>& editor_save, const AgyRouteRefresh& refresh_route);

}  // namespace vellmar::services::direct
