// Stack mode, the read side: the members standing behind one routed client and the Claude Desktop models
// they publish.
//
// An application in stack mode stays routed to its route provider and offers, beside that provider's own
// models, the models of further member providers under synthetic ids that carry the member's key. For
// Claude Desktop an id is "claude-fable-zqv-" and six digits derived from the key and the upstream model.
#pragma once

#include "model/app_type.h"
#include "mode/state.h"
#include "model/provider.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

inline constexpr std::string_view CLAUDE_DESKTOP_STACK_ID_PREFIX = "claude-fable-zqv-";

// One model of the Claude Desktop stack.
struct StackModelEntry {
  std::string id_;              // the id Claude Desktop sends back in its requests
  std::string upstream_model_;  // the member provider's model behind the id
  std::string display_name_;    // "{provider name} / {label or model}"
  std::string provider_name_;
  bool supports_1m_ = false;

  bool operator==(const StackModelEntry&) const = default;
};

// One resolved member of a stack, in member order.
struct StackMember {
  std::string key_;
  model::Provider provider_;
  std::vector<StackModelEntry> models_;     // the member's published models (Claude Desktop)
  std::optional<std::string> unpublished_;  // why the member's models are not offered, when they are not
  bool route_ = false;                      // the member is the application's route provider
};

// The first key, in key order, whose provider id equals `provider_id` byte for byte.
std::optional<std::string> stack_member_key(const StackState& stack, std::string_view provider_id);

// "claude-fable-zqv-" and six digits: the 64-bit FNV-1a hash of the key, one zero byte and the upstream
// model, modulo 1,000,000, zero-padded.
std::string claude_desktop_stack_model_id(std::string_view key, std::string_view upstream_model);

// A Claude Desktop member's models: one per distinct upstream model of the provider's routes, in route
// order (routes with the same model merge, their 1M flags OR-ed). A provider whose routes cannot be built
// publishes nothing.
std::vector<StackModelEntry> stack_member_model_entries(std::string_view key, const model::Provider& provider);

// The members of `app`'s stack in member order. Empty unless the application can stack and its stack is
// enabled with members. A member without a registered key is skipped with a warning; one whose provider
// row is gone is skipped silently, one whose row cannot be read with a warning. The route provider's
// member is dropped unless the application publishes its models (Claude Code does). A database error
// ends the call (AppError).
//
// Member models are filled for Claude Desktop; the other applications' model lists are built by their own
// model readers.
std::vector<StackMember> resolve_stack_route(const database::Database& db, model::AppType app, const StackState& stack,
                                             const std::optional<std::string>& route_provider_id);

// The Claude Desktop models to publish, flattened in member order: members that are the route provider or
// carry an unpublished reason are left out, and an id met before is dropped with a warning.
std::vector<StackModelEntry> stack_member_config(const std::vector<StackMember>& members);

}  // namespace vellmar::mode
