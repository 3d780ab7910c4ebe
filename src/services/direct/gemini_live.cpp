#include "services/direct/gemini_live.h"

#include "model/provider.h"
#include "services/direct/direct_write.h"
#include "tools/gemini/gemini_live.h"

namespace vellmar::services::direct {

std::vector<std::string> gemini_apply_provider_live(const database::Database& db, const model::Provider& target,
                                                    std::optional<std::string_view> switch_id) {
  const tools::GeminiLiveTarget live_target = tools::gemini_provider_live_target(target);
  return run_direct_live_write(db, "gemini", tools::gemini_live_file_edits(live_target), switch_id);
}

}  // namespace vellmar::services::direct
