// The "[1m]" suffix that marks a model running with the one-million-token context window, shared by the
// tools whose model names may carry it.
#pragma once

#include <string_view>

namespace vellmar::tools {

// `model` without a final "[1m]" (ASCII case ignored; white space behind it ignored too) and without the
// white space in front of it; `model` unchanged when it has none.
std::string_view strip_1m_suffix(std::string_view model);
bool has_1m_suffix(std::string_view model);

}  // namespace vellmar::tools
