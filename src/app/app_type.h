// The managed applications, in their fixed order.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vellmar::app {

enum class AppType {
  Claude,
  ClaudeDesktop,
  Codex,
  Gemini,
  GrokBuild,
  OpenCode,
  OpenClaw,
  Hermes,
  Pi,
  MCode,
  Kimi,
  Dsh,
  Agy,
  Omp,
  Copilot,
  WorkBuddy,
  CodeBuddy,
  ZCode,
};

inline constexpr std::size_t app_type_count = 18;

inline constexpr std::array<AppType, app_type_count> all_app_types = {
    AppType::Claude,  AppType::ClaudeDesktop, AppType::Codex, AppType::Gemini,  AppType::GrokBuild,
    AppType::OpenCode, AppType::OpenClaw,     AppType::Hermes, AppType::Pi,     AppType::MCode,
    AppType::Kimi,    AppType::Dsh,           AppType::Agy,   AppType::Omp,     AppType::Copilot,
    AppType::WorkBuddy, AppType::CodeBuddy,   AppType::ZCode,
};

// The application's id text: "claude", "claude-desktop", "codex", ...
std::string_view as_str(AppType app);
// The application whose id equals `id` byte for byte; none for anything else (no aliases, no case folding).
std::optional<AppType> app_type_from_id(std::string_view id);

}  // namespace vellmar::app
