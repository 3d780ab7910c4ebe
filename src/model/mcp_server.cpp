#include "model/mcp_server.h"

namespace vellmar::model {

std::string_view default_skill_repo_host() { return "github.com"; }

std::array<SkillRepo, 4> default_skill_repos() {
  const std::string host(default_skill_repo_host());
  return {SkillRepo{host, "anthropics", "skills", "main", true},
          SkillRepo{host, "ComposioHQ", "awesome-claude-skills", "master", true},
          SkillRepo{host, "nuvrel", "myclaude", "master", true},
          SkillRepo{host, "Torvask", "zelph-skills", "main", true}};
}

VELLMAR_RECORD_DEF(McpApps, "McpApps",
                   field<&McpApps::mcode_>("mcode").defaulted(),
                   field<&McpApps::kimi_>("kimi").defaulted(),
                   field<&McpApps::dsh_>("dsh").defaulted(),
                   field<&McpApps::workbuddy_>("workbuddy").defaulted(),
                   field<&McpApps::agy_>("agy").defaulted(),
                   field<&McpApps::copilot_>("copilot").defaulted(),
                   field<&McpApps::codebuddy_>("codebuddy").defaulted(),
                   field<&McpApps::zcode_>("zcode").defaulted(),
                   field<&McpApps::claude_>("claude").defaulted(),
                   field<&McpApps::codex_>("codex").defaulted(),
                   field<&McpApps::gemini_>("gemini").defaulted(),
                   field<&McpApps::grokbuild_>("grokbuild").defaulted(),
                   field<&McpApps::opencode_>("opencode").defaulted(),
                   field<&McpApps::hermes_>("hermes").defaulted(),
                   field<&McpApps::pi_>("pi").defaulted(),
                   field<&McpApps::omp_>("omp").defaulted())

VELLMAR_RECORD_DEF(McpServer, "McpServer",
                   field<&McpServer::id_>("id"),
                   field<&McpServer::name_>("name"),
                   field<&McpServer::server_>("server"),
                   field<&McpServer::apps_>("apps"),
                   field<&McpServer::description_>("description"),
                   field<&McpServer::homepage_>("homepage"),
                   field<&McpServer::docs_>("docs"),
                   field<&McpServer::tags_>("tags").defaulted().omit_if_empty())

VELLMAR_RECORD_DEF(SkillRepo, "SkillRepo",
                   field<&SkillRepo::host_>("host").defaulted(),
                   field<&SkillRepo::owner_>("owner"),
                   field<&SkillRepo::name_>("name"),
                   field<&SkillRepo::branch_>("branch"),
                   field<&SkillRepo::enabled_>("enabled"))

}  // namespace vellmar::model
