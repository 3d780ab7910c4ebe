// Stack mode: the members standing behind one routed client, the model ids they publish, and the keys
// those ids carry.
//
// An application in stack mode stays routed to its default member (its route provider) and offers, beside
// that provider's own models, the models of further member providers under synthetic ids that carry the
// member's key. Only the applications with the `stack` capability (claude, claude-desktop, codex, agy)
// have stacks. The id forms:
//   claude          "zqv-claude-" key "--" model, then "[1m]" for the 1M context window
//   claude-desktop  "claude-fable-zqv-" and six digits derived from the key and the upstream model
//   codex           "zqv-" key "/" model
//   agy             "zqv-" key "--" model
#pragma once

#include "core/json.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "mode/state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

inline constexpr std::string_view CLAUDE_DESKTOP_STACK_ID_PREFIX = "claude-fable-zqv-";
inline constexpr std::string_view CLAUDE_STACK_ID_PREFIX = "zqv-claude-";
inline constexpr std::string_view STACK_ID_PREFIX = "zqv-";

// ---- model ids

// The published id of `model` of the member with `key` (forms above). `one_m` matters only for the
// claude form; every application other than codex, agy and claude-desktop builds the claude form. No
// check is made that key or model are free of the separators.
std::string codex_model_routing_prefix(model::AppType app, std::string_view key, std::string_view model, bool one_m);

// A requested model id taken apart.
struct RoutedModelId {
  enum class Kind {
    NotRouted,    // not in the application's routed form
    Invalid,      // carries the routed prefix but cannot be taken apart
    Member,       // names key_, model_ and one_m_
    DesktopHash,  // the six digits of a claude-desktop id, in hash_
  };
  Kind kind_ = Kind::NotRouted;
  std::string_view key_;    // slices of the parsed id
  std::string_view model_;
  bool one_m_ = false;
  std::string_view hash_;

  bool operator==(const RoutedModelId&) const = default;
};
RoutedModelId codex_parse_routed_model(model::AppType app, std::string_view model_id);

// "claude-fable-zqv-" and six digits: the 64-bit FNV-1a hash of the key, one zero byte and the upstream
// model, modulo 1,000,000, zero-padded.
std::string claude_desktop_stack_model_id(std::string_view key, std::string_view upstream_model);

// ---- Claude models of a member

// One distinct model of a Claude member.
struct ClaudeStackEntry {
  std::string id_;           // the published id
  std::string model_;        // the model as configured, "[1m]" included when it had it
  std::string label_;        // the display name, or the model without suffix
  std::string picker_label_; // "{label}（{provider name}）"
  std::string description_;  // provider name, model and size text joined by " · "
  std::uint64_t context_tokens_ = 0;  // the member's context figure, also for 1M entries
  bool one_m_ = false;

  bool operator==(const ClaudeStackEntry&) const = default;
};

// A Claude model candidate while a member's model list is merged.
struct StackModelCandidate {
  std::string base_;  // the model without "[1m]", trimmed
  std::string model_;
  std::optional<std::string> display_name_;
  bool one_m_ = false;

  bool operator==(const StackModelCandidate&) const = default;
};
// Merges one model into the candidates: an empty base is ignored; a base already listed only upgrades
// its entry (a "[1m]" text replaces a plain one and sets the 1M flag; a missing display name is filled
// in); a new base is appended.
void merge_stack_model(std::vector<StackModelCandidate>& candidates, std::string_view model,
                       std::optional<std::string> display_name);

// The size text of a context figure: "{n}M" for whole millions, the bare number below 1000, else
// "{n}K" rounded half up (128500 gives 129K).
std::string stack_context_size_text(std::uint64_t tokens);

// The member's context figure: `CLAUDE_CODE_MAX_CONTEXT_TOKENS` of the settings' `env` as a non-zero
// JSON integer or a text of decimal digits (one leading "+" allowed) that fits 64 bits; else 200000.
std::uint64_t claude_stack_context_tokens(const json::value& settings);

// A Claude member's models: from the `stackModels` of its meta when present, else from the model slots
// of its settings' `env`; merged by base model, in first-seen order.
std::vector<ClaudeStackEntry> claude_stack_entries(std::string_view key, const model::Provider& provider);

// The model picker options of the Claude takeover: {"model": id, "label": picker label, "description"}.
json::array claude_model_picker_options(const std::vector<ClaudeStackEntry>& entries);

// ---- Claude Desktop routes of a member

struct ClaudeDesktopStackRoute {
  std::string id_;             // the id Claude Desktop sends back in its requests
  std::string model_;          // the member provider's model behind the id
  std::string text_;           // "{provider name} / {label or model}"
  std::string provider_name_;
  bool supports1m_ = false;

  bool operator==(const ClaudeDesktopStackRoute&) const = default;
};

// One route per distinct upstream model of the provider's Claude Desktop routes, in route order (routes
// with the same model merge, their 1M flags OR-ed). A provider whose routes cannot be built has none.
std::vector<ClaudeDesktopStackRoute> claude_desktop_stack_routes(std::string_view key, const model::Provider& provider);

// ---- members

// One published member, in member order.
struct StackMemberView {
  model::Provider provider_;
  std::string key_;
  std::vector<std::string> model_ids_;     // the ids published for the member
  std::optional<std::string> route_issue_; // agy only: "cannotRoute", "noModels" or "wireProtocol"
  bool is_default_ = false;                // the member is the application's default member
};

// The first key, in key order, whose provider id equals `provider_id` byte for byte.
std::optional<std::string> stack_member_key(const StackState& stack, std::string_view provider_id);

// Why an Antigravity member cannot be used, checked in this order: "cannotRoute" (not servable through
// the proxy), "wireProtocol" (a default protocol is known and the member's gateway protocol differs; a
// member without a gateway differs), "noModels" (its model list is empty); none otherwise.
std::optional<std::string> agy_route_issue(const model::Provider& provider,
                                           const std::optional<std::string>& default_wire_protocol);

// The ids published for one member: claude publishes its entries also for the default member;
// claude-desktop, codex and agy publish nothing for the default member (nor an agy member with a route
// issue); other applications publish nothing.
std::vector<std::string> stack_member_model_ids(model::AppType app, std::string_view key, const model::Provider& provider,
                                                bool is_default, const std::optional<std::string>& default_wire_protocol);

// The stack's members in member order. A member without a key is skipped with a warning; one whose row
// is gone is skipped silently, one whose row cannot be decoded with a warning. For agy the default
// member's gateway protocol is read first. A database error ends the call (AppError).
std::vector<StackMemberView> collect_stack_members(const database::Database& db, model::AppType app,
                                                   const StackState& stack,
                                                   const std::optional<std::string>& default_member_id);

// The members a request can be routed to: empty unless the application can stack and its stack is
// enabled with members; otherwise `collect_stack_members` without the default member's view when that
// view publishes no ids.
std::vector<StackMemberView> resolve_stack_route(const database::Database& db, model::AppType app,
                                                 const StackState& stack,
                                                 const std::optional<std::string>& default_member_id);

// The Claude Desktop routes to publish, flattened in member order: the default member is skipped, and an
// id met before is dropped with a warning.
std::vector<ClaudeDesktopStackRoute> claude_desktop_published_stack_routes(const std::vector<StackMemberView>& members);

// True when the application can stack, its mode is proxy and its stack is enabled, as the live-state file
// in home + ".vellmar" says. A read failure is logged and answers false.
bool is_stack_active(model::AppType app);

// ---- keys and joining

// The slug of a text: ASCII letters lower-cased and digits kept, every other character a "-" (never
// leading, never doubled), cut at 24 characters, trailing "-" removed. May be empty.
std::string stack_key_slug(std::string_view text);

// The provider's key in the stack, added when it has none: the slug of its icon (unless a data URI), else
// of its name, else "p" and the first six characters of its id's slug; "-2", "-3", ... while taken.
std::string assign_stack_key(StackState& stack, const model::Provider& provider);

// Why the provider may not join the application's stack, as display text; none when it may.
std::optional<std::string> stack_join_refusal(model::AppType app, const model::Provider& provider);

// The refusal of a Codex provider whose configuration cannot be routed; none when it can.
std::optional<std::string> codex_route_check(const model::Provider& provider);

// Adds the provider to the stack: a refused provider leaves the stack unchanged (no error); otherwise its
// key is assigned and its id appended to the members unless already there.
void add_stack_member(model::AppType app, StackState& stack, const model::Provider& provider);

}  // namespace vellmar::mode
