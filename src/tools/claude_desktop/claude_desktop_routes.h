// The model routes of a Claude Desktop provider in local routing mode: which model names Claude Desktop is
// offered and which upstream model each one stands for. Also the Claude model-id rules the routes are
// named by (canonical ids, families, the version aliases of the newest families).
#pragma once

#include "model/provider.h"
#include "tools/model_suffix.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::tools {

// One model offered to Claude Desktop.
struct ClaudeDesktopRoute {
  std::string route_id_;                // the name Claude Desktop shows and sends
  std::string upstream_model_;          // the name sent to the provider
  std::optional<std::string> label_;    // display label offered with the route
  bool supports1m_ = false;             // the model takes a one-million-token context

  bool operator==(const ClaudeDesktopRoute&) const = default;
};

// The default route ids, in table order.
inline constexpr std::string_view claude_desktop_default_route_ids[] = {
    "claude-sonnet-5", "claude-opus-5", "claude-haiku-4-5", "claude-fable-5"};

// A canonical Claude model id: "claude-" (or "anthropic/claude-") then a family ("sonnet-", "opus-",
// "haiku-", "fable-") and something after it; ASCII case and surrounding white space ignored, never with
// a "[1m]" in it.
bool is_claude_route_model(std::string_view model);
// The first of "opus", "haiku", "fable", "sonnet" that the id contains (ASCII case ignored).
std::optional<std::string_view> claude_model_family_name(std::string_view model);

// The routes of a provider in proxy mode, from its `claudeDesktopModelRoutes`, in route order (family,
// then id). Throws AppError localized "claude_desktop.provider.routes_missing" when the provider has no
// route map, or no usable route in it.
std::vector<ClaudeDesktopRoute> build_claude_desktop_proxy_routes(const model::Provider& provider);

}  // namespace vellmar::tools
