#include "services/direct/codex_direct_plan.h"

#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/own_thread.h"
#include "core/text.h"
#include "tools/codex/codex_provider.h"

namespace vellmar::services::direct {

namespace {

// Runs `call` on a thread of its own and waits for it; an AppError comes back as it was, anything else
// as `crash_text`.
template <typename T, typename F>
T on_worker_thread(F call, const char* crash_text) {
  return run_on_own_thread<T>(std::move(call), [crash_text](std::string_view) { return AppError::message(crash_text); });
}

}  // namespace

std::optional<std::string> bound_codex_account_id(const model::Provider& provider) {
  if (!provider.meta_) return std::nullopt;
  std::optional<std::string> id = provider.meta_->bound_account_id("codex_oauth");
  if (!id) return std::nullopt;
  std::string trimmed(text::trim(*id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

CodexDirectPlan codex_direct_plan_for_provider(CodexOAuthAccounts& accounts, const model::Provider* outgoing,
                                               const CodexWriteTarget& target) {
  CodexDirectPlan plan;
  if (const auto& provider = target.provider_;
      provider && (provider->is_official() || tools::is_codex_official_auth(*provider))) {
    if (std::optional<std::string> account = bound_codex_account_id(*provider)) {
      json::value login = on_worker_thread<json::value>(
          [&] { return accounts.fetch_managed_codex_login(*account); }, "Codex OAuth token 获取线程异常退出");
      plan.managed_ = CodexManagedLogin{*account, std::move(login)};
    }
  }
  if (outgoing) {
    std::optional<std::string> account = bound_codex_account_id(*outgoing);
    if (account && (!plan.managed_ || plan.managed_->account_id_ != *account)) {
      CodexAdoption adoption = on_worker_thread<CodexAdoption>(
          [&] { return accounts.adopt_codex_live_credentials(*account); }, "Codex OAuth live 凭据采纳线程异常退出");
      plan.adopted_ = CodexAdoptedLogin{*account, std::move(adoption)};
    }
  }
  return plan;
}

}  // namespace vellmar::services::direct
