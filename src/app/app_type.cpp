#include "app/app_type.h"

namespace vellmar::app {

std::string_view as_str(AppType app) {
  switch (app) {
    case AppType::Claude: return "claude";
    case AppType::ClaudeDesktop: return "claude-desktop";
    case AppType::Codex: return "codex";
    case AppType::Gemini: return "gemini";
    case AppType::GrokBuild: return "grokbuild";
    case AppType::OpenCode: return "opencode";
    case AppType::OpenClaw: return "openclaw";
    case AppType::Hermes: return "hermes";
    case AppType::Pi: return "pi";
    case AppType::MCode: return "mcode";
    case AppType::Kimi: return "kimi";
    case AppType::Dsh: return "dsh";
    case AppType::Agy: return "agy";
    case AppType::Omp: return "omp";
    case AppType::Copilot: return "copilot";
    case AppType::WorkBuddy: return "workbuddy";
    case AppType::CodeBuddy: return "codebuddy";
    case AppType::ZCode: return "zcode";
  }
  return "";
}

std::optional<AppType> app_type_from_id(std::string_view id) {
  for (AppType app : all_app_types)
    if (as_str(app) == id) return app;
  return std::nullopt;
}

}  // namespace vellmar::app
