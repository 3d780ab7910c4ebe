// The built-in official providers: seeded once at start-up and restored one by one on demand.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "core/json.h"
#include "database/dao/providers.h"
#include "database/dao/settings_table.h"
#include "database/database.h"

namespace vellmar::database {

using model::AppType;

const std::array<OfficialSeed, 5> OFFICIAL_SEEDS = {{
    {"claude-official", "Claude Official", "https://www.anthropic.com/claude-code", "anthropic", "#D4915D",
     R"({"env":{}})", AppType::Claude},
    {"claude-desktop-official", "Claude Desktop Official", "https://claude.ai/download", "anthropic", "#D4915D",
     R"({"env":{}})", AppType::ClaudeDesktop},
    {"codex-official", "OpenAI Official", "https://chatgpt.com/codex", "openai", "#00A67E",
     R"({"auth":{},"config":""})", AppType::Codex},
    {"gemini-official", "Google Official", "https://ai.google.dev/gemini-api", "gemini", "#4285F4",
     R"({"env":{},"config":{}})", AppType::Gemini},
    {"grokbuild-official", "Grok Official", "https://x.ai/grok", "grok", "currentColor", R"({"config":""})",
     AppType::GrokBuild},
}};

bool is_official_seed_id(std::string_view id) {
  for (const auto& seed : OFFICIAL_SEEDS)
    if (seed.id == id) return true;
  return false;
}

namespace {

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

model::Provider provider_from_seed(const OfficialSeed& seed, std::int64_t created_at, std::int64_t sort_index) {
  model::Provider p;
  p.id_ = std::string(seed.id);
  p.name_ = std::string(seed.name);
  try {
    p.settings_config_ = json::value(json::parse(seed.settings_config), {});
  } catch (const json::ParseFailure& e) {
    throw AppError::database(fmt::format("Seed JSON parse failed for {}: {}", seed.id, e.what()));
  }
  p.website_url_ = std::string(seed.website_url);
  p.category_ = "official";
  p.icon_ = std::string(seed.icon);
  p.icon_color_ = std::string(seed.icon_color);
  p.created_at_ = created_at;
  p.sort_index_ = static_cast<std::size_t>(sort_index);
  p.in_failover_queue_ = false;
  return p;
}

}  // namespace

bool ProviderTable::ensure_official_provider(std::string_view id, AppType app) const {
  const OfficialSeed* seed = nullptr;
  for (const auto& s : OFFICIAL_SEEDS)
    if (s.id == id && s.app == app) seed = &s;
  if (!seed)
    throw AppError::database(fmt::format("unknown official seed: id={}, app_type={}", id, model::as_str(app)));
  if (db_.provider_exists(id, app)) return false;
  const std::int64_t sort_index = max_sort_index(app);
  model::Provider provider = provider_from_seed(*seed, now_millis(), sort_index);
  save_provider(app, provider);
  return true;
}

std::size_t ProviderTable::seed_official_providers() const {
  bool seeded = false;
  try {
    seeded = SettingsTable(db_).get_bool_setting(OFFICIAL_PROVIDERS_SEEDED_KEY);
  } catch (const AppError&) {
    // An unreadable flag counts as unset: seeding skips existing providers anyway.
  }
  if (seeded) return 0;

  const std::int64_t now = now_millis();
  std::size_t count = 0;
  for (const auto& seed : OFFICIAL_SEEDS) {
    if (db_.provider_exists(seed.id, seed.app)) continue;
    const std::int64_t sort_index = max_sort_index(seed.app);
    save_provider(seed.app, provider_from_seed(seed, now, sort_index));
    spdlog::info("✓ Seeded official provider: {} ({})", seed.name, model::as_str(seed.app));
    ++count;
  }
  SettingsTable(db_).set_setting(OFFICIAL_PROVIDERS_SEEDED_KEY, "true");
  return count;
}

}  // namespace vellmar::database
