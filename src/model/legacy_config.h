// The records of the legacy multi-application configuration file "config.json" and their JSON codecs:
// the providers of each application, the MCP sections (older per-application and unified), prompts,
// skills and the common configuration snippets. Loading, migrating and writing the file live in
// database/legacy_config.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/app_type.h"
#include "model/mcp_server.h"
#include "model/prompt.h"
#include "model/provider.h"
#include "model/record.h"
#include "model/record_extras.h"

namespace vellmar::model {

// One application's providers in the legacy file.
struct ProviderManager {
  model::OrderedMap<model::Provider> providers_;  // by provider id, in file order
  std::string current_;

  bool operator==(const ProviderManager&) const = default;
};
VELLMAR_RECORD(ProviderManager);

// The common configuration snippet of each application that has one.
struct CommonConfigSnippets {
  std::optional<std::string> claude_;
  std::optional<std::string> codex_;
  std::optional<std::string> gemini_;
  std::optional<std::string> opencode_;
  std::optional<std::string> openclaw_;
  std::optional<std::string> hermes_;

  bool operator==(const CommonConfigSnippets&) const = default;
};
VELLMAR_RECORD(CommonConfigSnippets);

// One application's MCP servers in the older per-application layout: entries kept as read.
struct McpConfig {
  std::map<std::string, json::value> servers_;

  bool operator==(const McpConfig&) const = default;
};
VELLMAR_RECORD(McpConfig);

struct McpRoot {
  std::optional<std::map<std::string, model::McpServer>> servers_;  // the unified list
  McpConfig claude_;
  McpConfig claude_desktop_;
  McpConfig codex_;
  McpConfig gemini_;
  McpConfig grokbuild_;
  McpConfig opencode_;
  McpConfig openclaw_;
  McpConfig hermes_;

  bool operator==(const McpRoot&) const = default;
  // The root used when the file has no "mcp" key: the unified list present and empty.
  static McpRoot default_root();
};
VELLMAR_RECORD(McpRoot);

struct PromptConfig {
  std::map<std::string, model::Prompt> prompts_;

  bool operator==(const PromptConfig&) const = default;
};
VELLMAR_RECORD(PromptConfig);

struct PromptRoot {
  PromptConfig claude_;
  PromptConfig claude_desktop_;
  PromptConfig codex_;
  PromptConfig gemini_;
  PromptConfig grokbuild_;
  PromptConfig opencode_;
  PromptConfig openclaw_;
  PromptConfig hermes_;

  bool operator==(const PromptRoot&) const = default;
  // The section of an application; nullptr for the applications without one.
  PromptConfig* section(AppType app);
  bool all_empty() const;
};
VELLMAR_RECORD(PromptRoot);

// An instant in UTC read from and written as RFC 3339 text ("2024-05-01T08:00:00Z"; fractions of a
// second kept, written with 3, 6 or 9 digits as needed).
struct UtcInstant {
  std::chrono::sys_time<std::chrono::nanoseconds> time;
  bool operator==(const UtcInstant&) const = default;
};
// Parses RFC 3339 ("T", "t" or a space between date and time; "Z", "z" or a +HH:MM/-HH:MM offset);
// none when the text is not such a date-time.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);
std::string format_rfc3339_utc(const UtcInstant& instant);

struct SkillState {
  bool installed_ = false;
  UtcInstant installed_at_;

  bool operator==(const SkillState&) const = default;
};
VELLMAR_RECORD(SkillState);

struct SkillStore {
  std::map<std::string, SkillState> skills_;
  std::vector<model::SkillRepo> repos_;

  bool operator==(const SkillStore&) const = default;
};
VELLMAR_RECORD(SkillStore);

// No skills and the four built-in repositories, each enabled on the GitHub host.
SkillStore default_skill_store();

struct MultiAppConfig {
  std::uint32_t version_ = 2;
  std::map<std::string, ProviderManager> apps_;  // every top-level key that is not a field
  McpRoot mcp_ = McpRoot::default_root();
  PromptRoot prompts_;
  SkillStore skills_ = default_skill_store();
  CommonConfigSnippets common_config_snippets_;
  std::optional<std::string> claude_common_config_snippet_;

  bool operator==(const MultiAppConfig&) const = default;

  // Version 2 with ten empty application sections (the record written when no file exists).
  static MultiAppConfig default_config();
};

// Decodes a parsed document as the record (throws model::DecodeError) and encodes it to a value.
MultiAppConfig decode_multi_app_config(const json::value& v);
json::value encode_multi_app_config(const MultiAppConfig& config);

}  // namespace vellmar::model
