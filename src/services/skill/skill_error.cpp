#include "services/skill/skill_error.h"

#include <exception>
#include <limits>

#include "core/error.h"
#include "core/json.h"

namespace vellmar::services::skill {

std::string format_skill_error(std::string_view code, const SkillErrorContext& context,
                               std::optional<std::string_view> suggestion) {
  try {
    json::object ctx;
    for (const auto& [key, value] : context) ctx[key] = json::value(value);
    json::object out;
    out.reserve(3);
    out.emplace("code", json::value(code));
    out.emplace("context", std::move(ctx));
    out.emplace("suggestion", suggestion ? json::value(*suggestion) : json::value(nullptr));
    return json::to_compact(out);
  } catch (const std::exception&) {
    return "ERROR:" + std::string(code);
  }
}

std::string skill_download_timeout_error(std::string_view owner, std::string_view name) {
  return format_skill_error("DOWNLOAD_TIMEOUT",
                            {{"owner", std::string(owner)},
                             {"name", std::string(name)},
                             {"timeout", std::string(download_timeout_secs)}},
                            "checkNetwork");
}

std::string_view download_failed_suggestion(std::uint16_t status, bool with_token, std::string_view host) {
  switch (status) {
    case 401: return with_token ? "http401Token" : "httpAuthRequired";
    case 403:
      if (with_token) return "http403Token";
      return host == "github.com" || host == "api.github.com" ? "http403" : "httpAuthRequired";
    case 404: return with_token ? "http404Token" : "http404";
    case 429: return "http429";
    default: return "checkNetwork";
  }
}

std::string skill_download_failed_error(std::uint16_t status, bool with_token, std::string_view host) {
  return format_skill_error("DOWNLOAD_FAILED", {{"status", std::to_string(status)}},
                            download_failed_suggestion(status, with_token, host));
}

void charge_skill_scan_budget(std::uint64_t& total, const std::optional<std::string>& name,
                              const std::optional<std::string>& description, std::uint64_t extra) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  auto add = [](std::uint64_t a, std::uint64_t b) { return a > max - b ? max : a + b; };
  std::uint64_t sum = add(add(add(name ? name->size() : 0, description ? description->size() : 0), extra), total);
  if (sum > skill_scan_budget_bytes)
    throw AppError::message(format_skill_error("ARCHIVE_TOO_LARGE", {{"limit_mb", "8"}}, "checkZipContent"));
  total = sum;
}

}  // namespace vellmar::services::skill
