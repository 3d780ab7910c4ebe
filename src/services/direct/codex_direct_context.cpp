#include "services/direct/codex_direct_context.h"

#include <fmt/format.h>

namespace vellmar::services::direct {

DirectWriteContext direct_write_context_new(const std::optional<DirectWriteProvider>& provider,
                                            const mode::PendingTarget& params) {
  DirectWriteContext context;
  context.provider_ = provider;
  context.params_ = params;
  return context;
}

void throw_background_job_failure(const std::string& what) {
  throw AppError::message(fmt::format("后台线程异常退出: {}", what));
}

}  // namespace vellmar::services::direct
