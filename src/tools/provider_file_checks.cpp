#include "tools/provider_file_checks.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/error.h"
#include "core/text.h"
#include "net/http_endpoint.h"

namespace vellmar::tools {

bool is_http_endpoint_url(std::string_view text) { return net::is_valid_http_endpoint(text); }

bool removal_target_exists(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) return false;
  throw AppError::io(path, std::error_code(err, std::generic_category()));
}

std::optional<std::string> model_entry_id(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::value* id = entry.get_object().if_contains("id");
  if (!id || !id->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(std::string_view(id->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_blank_value(const json::value& value) {
  if (value.is_null()) return true;
  return value.is_string() && text::trim(std::string_view(value.get_string())).empty();
}

void validate_gemini_settings_objects(const json::value& settings) {
  const json::object* obj = settings.if_object();
  if (!obj) return;
  if (const json::value* env = obj->if_contains("env"); env && !env->is_object()) {
    throw AppError::localized("gemini.validation.invalid_env", "Gemini 配置格式错误: env 必须是对象",
                              "Gemini config invalid: env must be an object");
  }
  if (const json::value* config = obj->if_contains("config"); config && !config->is_null() && !config->is_object()) {
    throw AppError::localized("gemini.validation.invalid_config", "Gemini 配置格式错误: config 必须是对象",
                              "Gemini config invalid: config must be an object");
  }
}

}  // namespace vellmar::tools
