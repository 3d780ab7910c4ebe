#include "mode/stack.h"

#include "core/error.h"
#include "database/dao/providers.h"
#include "database/dao/rows.h"
#include "tools/claude_desktop/claude_desktop_routes.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <set>
#include <variant>

namespace vellmar::mode {

std::optional<std::string> stack_member_key(const StackState& stack, std::string_view provider_id) {
  for (const auto& [key, id] : stack.keys_) {
    if (id == provider_id) return key;
  }
  return std::nullopt;
}

std::string claude_desktop_stack_model_id(std::string_view key, std::string_view upstream_model) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  for (char c : key) feed(static_cast<unsigned char>(c));
  feed(0);
  for (char c : upstream_model) feed(static_cast<unsigned char>(c));
  return fmt::format("{}{:06}", CLAUDE_DESKTOP_STACK_ID_PREFIX, hash % 1000000);
}

std::vector<StackModelEntry> stack_member_model_entries(std::string_view key, const model::Provider& provider) {
  std::vector<tools::ClaudeDesktopRoute> routes;
  try {
    routes = tools::build_claude_desktop_proxy_routes(provider);
  } catch (const AppError&) {
    return {};  // a provider without usable routes publishes nothing
  }
  std::vector<StackModelEntry> out;
  for (const tools::ClaudeDesktopRoute& route : routes) {
    bool merged = false;
    for (StackModelEntry& entry : out) {
      if (entry.upstream_model_ == route.upstream_model_) {
        entry.supports_1m_ = entry.supports_1m_ || route.supports1m_;
        merged = true;
        break;
      }
    }
    if (merged) continue;
    StackModelEntry entry;
    entry.id_ = claude_desktop_stack_model_id(key, route.upstream_model_);
    entry.upstream_model_ = route.upstream_model_;
    entry.display_name_ = fmt::format("{} / {}", provider.name_, route.label_ ? *route.label_ : route.upstream_model_);
    entry.provider_name_ = provider.name_;
    entry.supports_1m_ = route.supports1m_;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<StackMember> resolve_stack_route(const database::Database& db, model::AppType app, const StackState& stack,
                                             const std::optional<std::string>& route_provider_id) {
  std::vector<StackMember> out;
  const model::AppInfo& tool = model::app_info(app);
  if (!tool.stack || !stack.enabled_ || stack.members_.empty()) return out;
  std::string_view app_id = model::as_str(app);
  for (const std::string& provider_id : stack.members_) {
    std::optional<std::string> key = stack_member_key(stack, provider_id);
    if (!key) {
      spdlog::warn("{} 的 Stack 模型成员 {} 没有登记 key，跳过", app_id, provider_id);
      continue;
    }
    auto row = database::ProviderTable(db).get_provider_by_id_direct(app, provider_id);
    if (std::holds_alternative<database::NotFound>(row)) continue;
    if (const auto* bad = std::get_if<database::UnreadableRow>(&row)) {
      spdlog::warn("{} 的 Stack 成员 {} 读不出来，跳过: {}", app_id, provider_id, bad->error_);
      continue;
    }
    StackMember member;
    member.key_ = std::move(*key);
    member.provider_ = std::move(std::get<model::Provider>(row));
    member.route_ = route_provider_id && *route_provider_id == provider_id;
    if (tool.stack_members_publish_models && !member.route_) {
      member.models_ = stack_member_model_entries(member.key_, member.provider_);
    }
    // A route member without models of its own stays only where the route provider's own models are
    // published as stack models as well.
    if (member.route_ && !tool.stack_route_publishes_own_models && member.models_.empty()) continue;
    out.push_back(std::move(member));
  }
  return out;
}

std::vector<StackModelEntry> stack_member_config(const std::vector<StackMember>& members) {
  std::vector<StackModelEntry> out;
  std::set<std::string, std::less<>> seen;
  for (const StackMember& member : members) {
    if (member.route_ || member.unpublished_) continue;
    for (const StackModelEntry& entry : member.models_) {
      if (!seen.insert(entry.id_).second) {
        spdlog::warn("Claude Desktop 聚合模型 {} 的 id {} 与前面的模型重复，不发布", entry.upstream_model_, entry.id_);
        continue;
      }
      out.push_back(entry);
    }
  }
  return out;
}

}  // namespace vellmar::mode
