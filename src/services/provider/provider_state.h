// What the provider service's operations work with: the database and the collaborators some of them call
// into. Only the database is required; a collaborator that is not wired is a null pointer, and the step
// that needs it either does without (the MCP re-projection, the Claude and Grok sign-in hand-overs) or
// fails with a clear error (route handling, the OMO variant writer, the Codex account manager).
#pragma once

#include <functional>
#include <memory>

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}
namespace vellmar::services::mcp {
class McpService;
}
namespace vellmar::services::direct {
class CodexOAuthAccounts;
class ClaudeOfficialLogin;
class XaiLoginManager;
class AgySignIn;
}  // namespace vellmar::services::direct

namespace vellmar::services::provider {

class RouteRebinder;
class OmoConfigWriter;

struct ProviderServiceState {
  const database::Database& db;
  const mcp::McpService* mcp = nullptr;
  RouteRebinder* routes = nullptr;
  OmoConfigWriter* omo = nullptr;
  direct::CodexOAuthAccounts* codex_accounts = nullptr;
  const direct::ClaudeOfficialLogin* claude_login = nullptr;
  std::shared_ptr<direct::XaiLoginManager> xai;
  direct::AgySignIn* agy_sign_in = nullptr;
  // Points Hermes' default model at the provider just switched to; when unset the switch uses
  // tools::apply_hermes_switch_model_defaults. Throws AppError, which the switch reports as a warning.
  std::function<void(const model::Provider&)> hermes_model_defaults;
};

}  // namespace vellmar::services::provider
