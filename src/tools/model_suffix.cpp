#include "tools/model_suffix.h"

#include "core/text.h"

namespace vellmar::tools {

namespace {

std::string_view trim_end_ascii(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\f' || s.back() == '\v')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::string_view strip_1m_suffix(std::string_view model) {
  std::string_view s = trim_end_ascii(model);
  constexpr std::string_view suffix = "[1m]";
  if (s.size() >= suffix.size() && text::iequals_ascii(s.substr(s.size() - suffix.size()), suffix)) {
    return trim_end_ascii(s.substr(0, s.size() - suffix.size()));
  }
  return model;
}

bool has_1m_suffix(std::string_view model) { return strip_1m_suffix(model).size() != model.size(); }

}  // namespace vellmar::tools
