// The tool-neutral definition of an MCP server with its per-application flags, and a repository that
// skill discovery scans. Both travel as JSON between the core and the web UI; the tables store them
// column by column.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_type.h"
#include "core/json.h"
#include "model/record.h"

namespace vellmar::model {

// One flag per application that can use MCP servers; none for claude-desktop or openclaw (such keys are
// ignored on input). Every key may be left out and reads as false; output writes all sixteen.
struct McpApps {
  bool mcode_ = false;
  bool kimi_ = false;
  bool dsh_ = false;
  bool workbuddy_ = false;
  bool agy_ = false;
  bool copilot_ = false;
  bool codebuddy_ = false;
  bool zcode_ = false;
  bool claude_ = false;
  bool codex_ = false;
  bool gemini_ = false;
  bool grokbuild_ = false;
  bool opencode_ = false;
  bool hermes_ = false;
  bool pi_ = false;
  bool omp_ = false;

  bool operator==(const McpApps&) const = default;
};
VELLMAR_RECORD(McpApps);

// The flag of `app` in a set of per-application flags (McpApps or SkillApps, which share their keys);
// nullptr for claude-desktop and openclaw.
template <class Apps>
auto* app_flag(Apps& apps, model::AppType app) {
  using model::AppType;
  switch (app) {
    case AppType::Claude: return &apps.claude_;
    case AppType::Codex: return &apps.codex_;
    case AppType::Gemini: return &apps.gemini_;
    case AppType::GrokBuild: return &apps.grokbuild_;
    case AppType::OpenCode: return &apps.opencode_;
    case AppType::Hermes: return &apps.hermes_;
    case AppType::Pi: return &apps.pi_;
    case AppType::MCode: return &apps.mcode_;
    case AppType::Kimi: return &apps.kimi_;
    case AppType::Dsh: return &apps.dsh_;
    case AppType::Agy: return &apps.agy_;
    case AppType::Omp: return &apps.omp_;
    case AppType::Copilot: return &apps.copilot_;
    case AppType::WorkBuddy: return &apps.workbuddy_;
    case AppType::CodeBuddy: return &apps.codebuddy_;
    case AppType::ZCode: return &apps.zcode_;
    default: return static_cast<decltype(&apps.claude_)>(nullptr);
  }
}

struct McpServer {
  std::string id_;
  std::string name_;
  json::value server_;  // the connection settings, kept as given (null included)
  McpApps apps_;
  std::optional<std::string> description_;
  std::optional<std::string> homepage_;
  std::optional<std::string> docs_;
  std::vector<std::string> tags_;  // written only when not empty

  bool operator==(const McpServer&) const = default;
};
VELLMAR_RECORD(McpServer);

// The host of a repository when none is named.
std::string_view default_skill_repo_host();

struct SkillRepo {
  std::string host_ = std::string(default_skill_repo_host());
  std::string owner_;
  std::string name_;
  std::string branch_;
  bool enabled_ = false;

  bool operator==(const SkillRepo&) const = default;
};
VELLMAR_RECORD(SkillRepo);

// The four built-in repositories (seeded into an empty table, the default of the legacy skills store),
// all on the default host and enabled.
std::array<SkillRepo, 4> default_skill_repos();

}  // namespace vellmar::model
