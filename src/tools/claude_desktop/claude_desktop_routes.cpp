#include "tools/claude_desktop/claude_desktop_routes.h"

#include "core/error.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <set>

namespace vellmar::tools {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Family rank of the route order: sonnet, opus, fable, haiku, then everything else.
int family_rank(std::string_view route_id) {
  std::optional<std::string_view> family = claude_model_family_name(route_id);
  if (!family) return 4;
  if (*family == "sonnet") return 0;
  if (*family == "opus") return 1;
  if (*family == "fable") return 2;
  return 3;
}

AppError routes_missing(bool map_absent) {
  if (map_absent) {
    return AppError::localized("claude_desktop.provider.routes_missing", "Claude Desktop 本地路由模式缺少模型路由映射",
                               "Claude Desktop proxy mode is missing model route mappings");
  }
  return AppError::localized("claude_desktop.provider.routes_missing", "Claude Desktop 本地路由模式至少需要一个模型路由映射",
                             "Claude Desktop proxy mode requires at least one model route mapping");
}

}  // namespace

bool is_claude_route_model(std::string_view model) {
  std::string id = text::to_lower_ascii(text::trim(model));
  if (contains(id, "[1m]")) return false;
  std::string_view rest;
  if (id.size() > 16 && text::starts_with(id, "anthropic/claude-")) {
    rest = std::string_view(id).substr(17);
  } else if (id.size() >= 7 && text::starts_with(id, "claude-")) {
    rest = std::string_view(id).substr(7);
  } else {
    return false;
  }
  for (std::string_view family : {"sonnet-", "opus-", "haiku-", "fable-"}) {
    if (text::starts_with(rest, family) && rest.size() > family.size()) return true;
  }
  return false;
}

std::optional<std::string_view> claude_model_family_name(std::string_view model) {
  std::string id = text::to_lower_ascii(model);
  for (std::string_view family : {"opus", "haiku", "fable", "sonnet"}) {
    if (contains(id, family)) return family;
  }
  return std::nullopt;
}

std::vector<ClaudeDesktopRoute> build_claude_desktop_proxy_routes(const model::Provider& provider) {
  if (!provider.meta_) throw routes_missing(true);
  const auto& route_map = provider.meta_->claude_desktop_model_routes_;

  std::set<std::string, std::less<>> canonical_keys;
  for (const auto& [key, route] : route_map) {
    std::string_view k = text::trim(key);
    if (is_claude_route_model(k)) canonical_keys.emplace(k);
  }

  std::vector<ClaudeDesktopRoute> routes;
  auto id_built = [&](std::string_view id) {
    return std::any_of(routes.begin(), routes.end(), [&](const ClaudeDesktopRoute& r) { return r.route_id_ == id; });
  };
  // A default id is taken by a route named by it, or by one whose model is a newer version of it.
  auto default_taken = [&](std::string_view id) {
    return std::any_of(routes.begin(), routes.end(), [&](const ClaudeDesktopRoute& r) {
      if (r.route_id_ == id) return true;
      std::optional<std::string> alias = claude_model_family_alias(id, r.upstream_model_);
      return alias && *alias == r.route_id_;
    });
  };

  // std::map walks the keys in ascending byte order, as stored
  for (const auto& [key, route] : route_map) {
    std::string k(text::trim(key));
    std::string m(text::trim(route.model_));
    if (k.empty() || m.empty()) continue;
    bool canonical = is_claude_route_model(k);

    std::string route_id;
    if (canonical) {
      route_id = k;
    } else {
      for (std::string_view candidate : claude_desktop_default_route_ids) {
        if (canonical_keys.contains(candidate) || default_taken(candidate)) continue;
        route_id = std::string(candidate);
        break;
      }
      for (int n = 2; route_id.empty(); ++n) {
        std::string candidate = "claude-sonnet-5-r" + std::to_string(n);
        if (!canonical_keys.contains(candidate) && !id_built(candidate)) route_id = std::move(candidate);
      }
    }

    std::optional<std::string> alias = claude_model_family_alias(route_id, m);
    if (!alias && route_id == "claude-haiku-4-5" && canonical_keys.contains("claude-haiku-4-5")) {
      std::string lower = text::to_lower_ascii(m);
      bool names_old_haiku = false;
      for (std::string_view old : {"haiku-4", "haiku-3", "-3-haiku", "-3-5-haiku", "-3.5-haiku"}) {
        if (contains(lower, old)) names_old_haiku = true;
      }
      if (!names_old_haiku) alias = "claude-haiku-5-5";
    }
    if (alias && !canonical_keys.contains(*alias)) route_id = *alias;

    std::optional<std::string> label;
    if (route.label_override_ && !text::trim(*route.label_override_).empty()) {
      label = std::string(text::trim(*route.label_override_));
    } else if (!canonical) {
      label = m;
    }
    routes.push_back({std::move(route_id), std::move(m), std::move(label), route.supports1m_.value_or(false)});
  }

  std::stable_sort(routes.begin(), routes.end(), [](const ClaudeDesktopRoute& a, const ClaudeDesktopRoute& b) {
    int ra = family_rank(a.route_id_);
    int rb = family_rank(b.route_id_);
    if (ra != rb) return ra < rb;
    return a.route_id_ < b.route_id_;
  });
  routes.erase(std::unique(routes.begin(), routes.end(),
                           [](const ClaudeDesktopRoute& a, const ClaudeDesktopRoute& b) { return a.route_id_ == b.route_id_; }),
               routes.end());
  if (routes.empty()) throw routes_missing(false);
  return routes;
}

}  // namespace vellmar::tools
