// Model ids as the model-pricing service collects them before it sorts them and removes repeats.
#pragma once

#include <string>
#include <vector>

namespace vellmar::services::usage {

// Each text trimmed of white space at both ends; the ones left empty are dropped; order kept.
std::vector<std::string> trimmed_non_blank_strings(const std::vector<std::string>& texts);

}  // namespace vellmar::services::usage
