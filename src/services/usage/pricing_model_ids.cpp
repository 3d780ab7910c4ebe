#include "services/usage/pricing_model_ids.h"

#include "core/text.h"

namespace vellmar::services::usage {

std::vector<std::string> trimmed_non_blank_strings(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) {
    std::string_view trimmed = text::trim(t);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace vellmar::services::usage
