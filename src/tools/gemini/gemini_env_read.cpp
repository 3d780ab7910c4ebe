#include "tools/gemini/gemini_env_read.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "formats/env_file.h"
#include "live/guarded_edit.h"
#include "tools/gemini/gemini_dirs.h"

namespace vellmar::tools {

namespace {

std::string unquote_gemini_env_value(std::string value) {
  if (value.size() >= 2) {
    const char first = value.front();
    if ((first == '"' || first == '\'') && value.back() == first) return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> gemini_read_live_config() {
  const std::filesystem::path path = get_gemini_env_path();
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return {};
  const std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) return {};
  std::vector<std::pair<std::string, std::string>> pairs = formats::parse_env_text(*text);
  for (auto& [key, value] : pairs) value = unquote_gemini_env_value(std::move(value));
  return pairs;
}

json::object gemini_env_object(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json::object out;
  for (const auto& [key, value] : pairs) out[key] = boost::json::string(value);
  return out;
}

}  // namespace vellmar::tools
