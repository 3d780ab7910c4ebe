#include "services/direct/codex_direct_context.h"

namespace vellmar::services::direct {

DirectWriteContext direct_write_context_new(const std::optional<DirectWriteProvider>& provider,
                                            const mode::PendingTarget& params) {
  DirectWriteContext context;
  context.provider_ = provider;
  context.params_ = params;
  return context;
}

}  // namespace vellmar::services::direct
