// The pure middle step of a Codex direct write: everything that will be written, computed from the
// database and the settings without touching a file of Codex. The switch (codex_switch.h) applies it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "services/direct/codex_direct_plan.h"
#include "tools/codex/codex_live_merge.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::direct {

// Which login `auth.json` must hold. The codes are stable.
enum class CodexLoginKind : std::uint8_t {
  NonOfficial = 0,  // left to the login stash rules
  NoProvider = 1,   // nothing rendered
  OwnLogin = 2,     // the official provider's own stored login
  Managed = 3,      // the managed OAuth account's login
};

// How the switch treats `requires_openai_auth` of the projected provider table: 0 and 1 set it to whether
// the official login stays usable; 2 to 4 leave it as projected.
using CodexRequiresOpenAiAuthMode = std::uint8_t;

struct CodexDirectWrite {
  CodexLoginKind login_kind_ = CodexLoginKind::NoProvider;
  std::optional<json::value> login_;        // OwnLogin, Managed
  tools::CodexLivePlan projection_;
  std::vector<std::string> api_keys_;       // of every Codex provider whose key this program writes
  std::vector<json::value> seed_logins_;    // the official providers' stored logins
  std::string contract_key_;                // SHA-256 hex of the contract
  json::object contract_exclusive_;         // the exclusive items, key -> TOML value text
  std::optional<std::string> catalog_text_; // the model catalogue file's content
  std::optional<std::string> expected_identity_;
  std::optional<std::string> openai_route_; // the proxy URL the switch may use with the built-in provider
  std::optional<json::value> outgoing_login_;
  CodexRequiresOpenAiAuthMode requires_openai_auth_mode_ = 4;
  bool without_login_ = false;              // codexProxyWithoutOfficialLogin applied
};

// The settings a write reads.
struct CodexWriteSettings {
  bool unify_session_history_ = false;
  bool proxy_without_official_login_ = false;
  bool preserve_official_auth_on_switch_ = false;
  std::string local_proxy_v1_url_ = "http://127.0.0.1:15721/v1";
  // Stack mode: classic multi-agent tools, the subagent model and effort, the auto-review model (trimmed,
  // none when empty).
  bool stack_classic_tools_ = true;
  std::optional<std::string> stack_subagent_model_;
  std::optional<std::string> stack_subagent_reasoning_effort_;
  std::optional<std::string> stack_auto_review_model_;
};
// From the stored settings.
CodexWriteSettings codex_write_settings();

// Computes the write for `target` with `outgoing` the provider live before it. Throws AppError: the
// database error, the render's error of the target's provider.
CodexDirectWrite write_codex_direct(const database::Database& db, const model::Provider* outgoing,
                                    const CodexWriteTarget& target, const CodexDirectPlan& plan,
                                    const CodexWriteSettings& settings);

}  // namespace vellmar::services::direct
