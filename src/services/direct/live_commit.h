// What a finished live operation of a direct back-end commits: the provider that becomes current and the
// changes to the application's mode record. Built by the caller, carried through the operation's journal
// entry and applied by the operation's commit step.
#pragma once

#include "mode/state.h"

#include <optional>
#include <string>

namespace vellmar::services::direct {

// A new route provider for the mode record, with its attachment.
struct RouteCommit {
  std::optional<std::string> proxy_route_;
  bool attached_ = false;

  bool operator==(const RouteCommit&) const = default;
};

struct LiveCommit {
  std::optional<std::string> provider_id_;   // becomes the application's current provider
  std::optional<mode::Mode> current_;        // new mode of the mode record
  std::optional<mode::Contract> contract_;   // new contract of the mode record
  std::optional<RouteCommit> route_;         // new route and attachment of the mode record

  bool operator==(const LiveCommit&) const = default;

  // A plain provider switch carries only the provider; the mode controller fills the rest.
  bool changes_mode_state() const { return current_ || contract_ || route_; }
};

}  // namespace vellmar::services::direct
