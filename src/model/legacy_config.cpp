#include "model/legacy_config.h"

#include <charconv>
#include <ctime>

namespace vellmar::model {

// RFC 3339 text <-> an instant in UTC.
template <>
struct Codec<model::UtcInstant> {
  static void decode(const json::value& v, Ctx& ctx, model::UtcInstant& out) {
    if (!v.is_string()) ctx.invalid_type(v, "a formatted date and time string");
    std::optional<model::UtcInstant> parsed = model::parse_rfc3339(v.get_string());
    if (!parsed) ctx.fail("input contains invalid characters", Anchor::ValueEnd);
    out = *parsed;
  }
  static json::value encode(const model::UtcInstant& in) { return json::value(model::format_rfc3339_utc(in)); }
};

// The array form of a provider section names its length as "2 elements in sequence" when too long.
template <>
struct Codec<model::ProviderManager> {
  static void decode(const json::value& v, Ctx& ctx, model::ProviderManager& out) {
    out = model::ProviderManager{};
    if (v.is_array() && v.get_array().size() > 2) {
      ctx.fail("invalid length " + std::to_string(v.get_array().size()) + ", expected 2 elements in sequence",
               Anchor::ValueEnd);
    }
    decode_record(record_def(RecordTag<model::ProviderManager>{}), v, ctx, &out);
  }
  static json::value encode(const model::ProviderManager& in) {
    return encode_record(record_def(RecordTag<model::ProviderManager>{}), &in);
  }
};

}  // namespace vellmar::model

namespace vellmar::model {

using model::field;

VELLMAR_RECORD_DEF(ProviderManager, "ProviderManager",
                   field<&ProviderManager::providers_>("providers"),
                   field<&ProviderManager::current_>("current"))

VELLMAR_RECORD_DEF(CommonConfigSnippets, "CommonConfigSnippets",
                   field<&CommonConfigSnippets::claude_>("claude").array_optional(),
                   field<&CommonConfigSnippets::codex_>("codex").array_optional(),
                   field<&CommonConfigSnippets::gemini_>("gemini").array_optional(),
                   field<&CommonConfigSnippets::opencode_>("opencode").array_optional(),
                   field<&CommonConfigSnippets::openclaw_>("openclaw").array_optional(),
                   field<&CommonConfigSnippets::hermes_>("hermes").array_optional())

VELLMAR_RECORD_DEF(McpConfig, "McpConfig", field<&McpConfig::servers_>("servers").defaulted())

VELLMAR_RECORD_DEF(McpRoot, "McpRoot",
                   field<&McpRoot::servers_>("servers"),
                   field<&McpRoot::claude_>("claude").defaulted().omit_if_default(),
                   field<&McpRoot::claude_desktop_>("claude-desktop")
                       .alias("claudeDesktop")
                       .alias("claude_desktop")
                       .defaulted()
                       .omit_if_default(),
                   field<&McpRoot::codex_>("codex").defaulted().omit_if_default(),
                   field<&McpRoot::gemini_>("gemini").defaulted().omit_if_default(),
                   field<&McpRoot::grokbuild_>("grokbuild").defaulted().omit_if_default(),
                   field<&McpRoot::opencode_>("opencode").defaulted().omit_if_default(),
                   field<&McpRoot::openclaw_>("openclaw").defaulted().omit_if_default(),
                   field<&McpRoot::hermes_>("hermes").defaulted().omit_if_default())

McpRoot McpRoot::default_root() {
  McpRoot root;
  root.servers_.emplace();
  return root;
}

VELLMAR_RECORD_DEF(PromptConfig, "PromptConfig", field<&PromptConfig::prompts_>("prompts").defaulted())

VELLMAR_RECORD_DEF(PromptRoot, "PromptRoot",
                   field<&PromptRoot::claude_>("claude").defaulted(),
                   field<&PromptRoot::claude_desktop_>("claude-desktop")
                       .alias("claudeDesktop")
                       .alias("claude_desktop")
                       .defaulted(),
                   field<&PromptRoot::codex_>("codex").defaulted(),
                   field<&PromptRoot::gemini_>("gemini").defaulted(),
                   field<&PromptRoot::grokbuild_>("grokbuild").defaulted(),
                   field<&PromptRoot::opencode_>("opencode").defaulted(),
                   field<&PromptRoot::openclaw_>("openclaw").defaulted(),
                   field<&PromptRoot::hermes_>("hermes").defaulted())

PromptConfig* PromptRoot::section(AppType app) {
  switch (app) {
    case AppType::Claude: return &claude_;
    case AppType::ClaudeDesktop: return &claude_desktop_;
    case AppType::Codex: return &codex_;
    case AppType::Gemini: return &gemini_;
    case AppType::GrokBuild: return &grokbuild_;
    case AppType::OpenCode: return &opencode_;
    case AppType::OpenClaw: return &openclaw_;
    case AppType::Hermes: return &hermes_;
    default: return nullptr;
  }
}

bool PromptRoot::all_empty() const {
  for (const PromptConfig* c : {&claude_, &claude_desktop_, &codex_, &gemini_, &grokbuild_, &opencode_, &openclaw_,
                                &hermes_}) {
    if (!c->prompts_.empty()) return false;
  }
  return true;
}

// ---- RFC 3339 ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<UtcInstant> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  int max_day = month_days[mo - 1] + (mo == 2 && leap(y) ? 1 : 0);
  if (d > max_day || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    int scale = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (; scale < 9; ++scale) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second counts as the last second of the minute.
  if (sec == 60) sec = 59;
  std::int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                      mi * 60 + sec - offset_minutes * 60;
  UtcInstant out;
  out.time = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos));
  return out;
}

std::string format_rfc3339_utc(const UtcInstant& instant) {
  using namespace std::chrono;
  auto day = floor<days>(instant.time);
  year_month_day ymd{day};
  auto rest = instant.time - day;
  auto secs = duration_cast<seconds>(rest);
  std::int64_t nanos = (rest - secs).count();
  std::int64_t s = secs.count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  std::string out = buf;
  if (nanos != 0) {
    char frac[24];
    if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  out += 'Z';
  return out;
}

VELLMAR_RECORD_DEF(SkillState, "SkillState",
                   field<&SkillState::installed_>("installed"),
                   field<&SkillState::installed_at_>("installedAt"))

VELLMAR_RECORD_DEF(SkillStore, "SkillStore",
                   field<&SkillStore::skills_>("skills"),
                   field<&SkillStore::repos_>("repos"))

SkillStore default_skill_store() {
  SkillStore store;
  for (const model::SkillRepo& repo : model::default_skill_repos()) store.repos_.push_back(repo);
  return store;
}

// ---- the top level ----

namespace {

constexpr std::string_view k_version = "version";
constexpr std::string_view k_mcp = "mcp";
constexpr std::string_view k_prompts = "prompts";
constexpr std::string_view k_skills = "skills";
constexpr std::string_view k_snippets = "common_config_snippets";
constexpr std::string_view k_old_snippet = "claude_common_config_snippet";

void decode_top(const json::value& v, model::Ctx& ctx, MultiAppConfig& out) {
  using model::Codec;
  if (!v.is_object()) ctx.invalid_type(v, "struct MultiAppConfig");
  out = MultiAppConfig{};
  bool seen_mcp = false, seen_skills = false;
  std::vector<std::pair<std::string_view, const json::value*>> rest;
  for (const auto& kv : v.get_object()) {
    std::string_view key = kv.key();
    model::Ctx::Step step(ctx, key);
    if (key == k_version) {
      Codec<std::uint32_t>::decode(kv.value(), ctx, out.version_);
    } else if (key == k_mcp) {
      Codec<McpRoot>::decode(kv.value(), ctx, out.mcp_);
      seen_mcp = true;
    } else if (key == k_prompts) {
      Codec<PromptRoot>::decode(kv.value(), ctx, out.prompts_);
    } else if (key == k_skills) {
      Codec<SkillStore>::decode(kv.value(), ctx, out.skills_);
      seen_skills = true;
    } else if (key == k_snippets) {
      Codec<CommonConfigSnippets>::decode(kv.value(), ctx, out.common_config_snippets_);
    } else if (key == k_old_snippet) {
      Codec<std::optional<std::string>>::decode(kv.value(), ctx, out.claude_common_config_snippet_);
    } else {
      rest.emplace_back(key, &kv.value());
    }
  }
  if (!seen_mcp) out.mcp_ = McpRoot::default_root();
  if (!seen_skills) out.skills_ = default_skill_store();
  for (const auto& [key, value] : rest) {
    model::Ctx::Step step(ctx, key);
    Codec<ProviderManager>::decode(*value, ctx, out.apps_[std::string(key)]);
  }
}

void decode_top_erased(const json::value& v, model::Ctx& ctx, void* out) {
  decode_top(v, ctx, *static_cast<MultiAppConfig*>(out));
}

}  // namespace

MultiAppConfig decode_multi_app_config(const json::value& v) {
  MultiAppConfig out;
  model::detail::decode_tree(&decode_top_erased, v, &out);
  return out;
}

json::value encode_multi_app_config(const MultiAppConfig& config) {
  json::object o;
  o.emplace(k_version, config.version_);
  for (const auto& [key, manager] : config.apps_) o.insert_or_assign(key, model::to_value(manager));
  o.insert_or_assign(k_mcp, model::to_value(config.mcp_));
  o.insert_or_assign(k_prompts, model::to_value(config.prompts_));
  o.insert_or_assign(k_skills, model::to_value(config.skills_));
  o.insert_or_assign(k_snippets, model::to_value(config.common_config_snippets_));
  if (config.claude_common_config_snippet_) o.insert_or_assign(k_old_snippet, *config.claude_common_config_snippet_);
  return o;
}

MultiAppConfig MultiAppConfig::default_config() {
  MultiAppConfig config;
  for (std::string_view key :
       {"claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes", "agy", "copilot"}) {
    config.apps_.emplace(std::string(key), ProviderManager{});
  }
  return config;
}

}  // namespace vellmar::model
