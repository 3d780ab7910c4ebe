// Skill failures as small JSON texts: {"code":...,"context":{...},"suggestion":...}. The skill commands
// answer with that text as their error text, and the web UI turns the code and suggestion into messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::services::skill {

using SkillErrorContext = std::vector<std::pair<std::string, std::string>>;

// Compact JSON object with the keys "code", "context" (the pairs in order; a repeated key keeps its first
// position and takes the later value) and "suggestion" (null when none), in that order.
std::string format_skill_error(std::string_view code, const SkillErrorContext& context,
                               std::optional<std::string_view> suggestion);

// Limits the errors name.
inline constexpr std::uint64_t skill_scan_budget_bytes = 8ull * 1024 * 1024;
inline constexpr std::string_view download_timeout_secs = "600";

// "DOWNLOAD_TIMEOUT" for a repository download that ran out of time.
std::string skill_download_timeout_error(std::string_view owner, std::string_view name);

// The suggestion of "DOWNLOAD_FAILED" for an HTTP status, by whether the request carried an access token
// and by the repository host (403 without a token points at rate limits only on GitHub's own hosts).
std::string_view download_failed_suggestion(std::uint16_t status, bool with_token, std::string_view host);
std::string skill_download_failed_error(std::uint16_t status, bool with_token, std::string_view host);

// Adds the bytes of one discovered skill's name and description, plus `extra`, to the running total of a
// scan (saturating). Above 8 MiB the total stays unchanged and AppError::Message carrying the
// "ARCHIVE_TOO_LARGE" text (limit_mb 8) is thrown.
void charge_skill_scan_budget(std::uint64_t& total, const std::optional<std::string>& name,
                              const std::optional<std::string>& description, std::uint64_t extra);

}  // namespace vellmar::services::skill
