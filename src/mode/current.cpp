#include "mode/current.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "core/error.h"
#include "core/paths.h"
#include "database/database.h"

namespace vellmar::mode {

namespace {

// The routed flags of every application; all false, with the warning, when the file cannot be read.
std::array<bool, model::app_type_count> routed_flags_or_direct() {
  std::array<bool, model::app_type_count> flags{};
  try {
    const ModeStates modes = load_mode_states(paths::app_data_dir());
    for (model::AppType app : model::all_app_types) {
      const auto i = static_cast<std::size_t>(app);
      flags[i] = is_routed(app, modes[i]);
    }
  } catch (...) {
    spdlog::warn("读取模式状态失败，按直连处理: {}", error_text(std::current_exception()));
    flags.fill(false);
  }
  return flags;
}

}  // namespace

bool is_routed(model::AppType app, const ModeState& state) {
  return model::app_capabilities(app).local_routing && state.mode_ == Mode::Proxy;
}

ModeState current_mode_for_app(model::AppType app) {
  if (!model::app_capabilities(app).local_routing) return ModeState{};
  try {
    auto lock = lock_live_state();
    return mode_state_of(load_live_state(paths::app_data_dir()), model::as_str(app));
  } catch (...) {
    spdlog::warn("读取 {} 的模式状态失败，按直连处理: {}", model::as_str(app),
                 error_text(std::current_exception()));
    return ModeState{};
  }
}

std::array<bool, model::app_type_count> routed_flags_all() { return routed_flags_or_direct(); }

std::vector<bool> routed_flags_of(std::span<const model::AppType> apps) {
  const auto all = routed_flags_or_direct();
  std::vector<bool> out;
  out.reserve(apps.size());
  for (model::AppType app : apps) out.push_back(all[static_cast<std::size_t>(app)]);
  return out;
}

bool any_app_in_proxy_mode() {
  for (bool routed : routed_flags_or_direct())
    if (routed) return true;
  return false;
}

std::array<bool, 6> read_takeover_flags() {
  const auto all = routed_flags_or_direct();
  std::array<bool, 6> out{};
  for (std::size_t i = 0; i < takeover_status_apps.size(); ++i)
    out[i] = all[static_cast<std::size_t>(takeover_status_apps[i])];
  return out;
}

std::optional<std::string> route_provider_id(const database::Database& db, model::AppType app) {
  ModeState state = current_mode_for_app(app);
  if (state.mode_ != Mode::Proxy || !state.proxy_route_) return std::nullopt;
  if (db.provider_exists(*state.proxy_route_, app)) return state.proxy_route_;
  spdlog::warn("{} 的代理路由 {} 在数据库中不存在，按直连指针处理", model::as_str(app), *state.proxy_route_);
  return std::nullopt;
}

}  // namespace vellmar::mode
