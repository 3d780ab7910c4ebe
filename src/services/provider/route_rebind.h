// What the provider service needs of the mode controller's route handling: rebinding a routed
// application's route to another provider, and refreshing the routed clients after a stored provider
// changed. The mode controller implements it; the provider service only calls it, and without one a
// routed operation fails with a clear error instead of writing anything.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "model/app_type.h"
#include "model/provider.h"

namespace vellmar::services::provider {

// How a route rebinding took effect under the application's mode.
enum class RouteSwitchKind { Remembered, Route, Stack };

// "remembered", "route", "stack".
std::string_view route_switch_kind_id(RouteSwitchKind kind);

// What the rebinding reports.
struct RouteRebindOutcome {
  RouteSwitchKind kind_ = RouteSwitchKind::Route;
  bool client_config_changed_ = false;
};

class RouteRebinder {
 public:
  virtual ~RouteRebinder() = default;
  // Binds the routed application's route to `provider` and rewrites the client files when they change;
  // runs to completion on the calling thread. The outcome, or the failure text.
  virtual std::variant<RouteRebindOutcome, std::string> rebind_app_route(model::AppType app,
                                                                          const model::Provider& provider) = 0;
  // After `provider` was saved: when the application is routed and the provider is its route's provider
  // or a member of its stack, rebinds the route and rewrites the client files; otherwise nothing. Runs to
  // completion on the calling thread. None, or the failure text.
  virtual std::optional<std::string> refresh_route_after_provider_save(model::AppType app,
                                                                       const model::Provider& provider) = 0;
};

// The failure text when an application is routed but no route handling is available.
inline constexpr std::string_view ROUTE_HANDLING_UNAVAILABLE = "route handling is not available";

}  // namespace vellmar::services::provider
