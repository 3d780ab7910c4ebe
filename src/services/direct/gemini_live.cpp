#include "services/direct/gemini_live.h"

#include "services/direct/direct_write.h"

namespace vellmar::services::direct {

std::vector<std::string> switch_gemini_direct(const database::Database& db,
                                              const std::optional<tools::GeminiLiveTarget>& plan,
                                              std::optional<std::string_view> switch_id) {
  std::vector<live::LiveFileEdit> edits;
  if (plan) edits = tools::gemini_live_file_edits(*plan);
  return run_direct_live_write(db, "gemini", edits, switch_id);
}

}  // namespace vellmar::services::direct
