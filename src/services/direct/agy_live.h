// Making a provider live in Antigravity: its gateway, headers and model catalogue merged into
// config.json as one journaled live operation of the application "agy".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// Checks and projects `target` (its AppError is thrown before anything is locked or written) and writes
// config.json owner-only: the members `previous` (the provider the file holds now, when known and
// readable) projected are replaced by the target's (a member both set keeps the target's value, so
// re-applying a provider over itself leaves its gateway in place), every other member stays. Labelled
// "switch" with `switch_id`, "apply" without. Answers the files replaced. Throws AppError.
std::vector<std::string> apply_agy_direct(const database::Database& db, const model::Provider* previous,
                                                 const model::Provider& target,
                                                 std::optional<std::string_view> switch_id);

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

}  // namespace vellmar::services::direct
