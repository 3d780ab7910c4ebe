// Which mode an application is in, as every mode-dependent path asks it: the application's mode record in
// live-state.json, read afresh under the live-state lock. These reads never fail: whatever goes wrong
// while reading, the application counts as direct and a warning is logged.
//
// An application is routed when it supports local routing and its stored mode is proxy; `attached`
// plays no part in that test.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mode/state.h"
#include "model/app_type.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

// The six routable applications in the order of the takeover status and the stop command.
inline constexpr std::array<model::AppType, 6> takeover_status_apps = {
    model::AppType::Claude,    model::AppType::Codex,         model::AppType::Gemini,
    model::AppType::GrokBuild, model::AppType::ClaudeDesktop, model::AppType::Agy,
};

// Local routing and mode proxy.
bool is_routed(model::AppType app, const ModeState& state);

// The application's mode record; the direct default (`ModeState{}`) for an application without local
// routing (the file is not read then), for one without an entry, and when the file cannot be read (with
// the warning "读取 {id} 的模式状态失败，按直连处理: {error}").
ModeState current_mode_for_app(model::AppType app);

// The routed flag of every application in AppType order, from one load of the file. On a read failure:
// the warning "读取模式状态失败，按直连处理: {error}" and every flag false.
std::array<bool, model::app_type_count> routed_flags_all();
// The same for the given applications, in their order.
std::vector<bool> routed_flags_of(std::span<const model::AppType> apps);
// Whether any application is routed (one load; a read failure counts none, with the warning).
bool any_app_in_proxy_mode();
// The routed flags of `takeover_status_apps`, in that order.
std::array<bool, 6> read_takeover_flags();

// The provider an application's proxy route points at: none unless its mode is proxy and a route is
// stored; none (with the warning "{id} 的代理路由 {route} 在数据库中不存在，按直连指针处理") when that
// provider no longer exists. Throws the database's AppError.
std::optional<std::string> route_provider_id(const database::Database& db, model::AppType app);

}  // namespace vellmar::mode
