// The skills store tables: `skills` (one row per installed skill) and `skill_repos` (the repositories
// that discovery scans), with the one-time seeding of the default repositories
// (`SkillTable`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/dao/rows.h"
#include "model/installed_skill.h"
#include "model/mcp_server.h"

namespace vellmar::database {

class Database;

inline constexpr std::string_view DEFAULT_SKILL_REPOS_INITIALIZED_KEY = "default_skill_repos_initialized";

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class SkillTable {
 public:
  explicit SkillTable(const Database& db) : db_(db) {}

  OrderedMap<model::InstalledSkill> get_all_installed_skills() const;
  std::optional<model::InstalledSkill> get_installed_skill(std::string_view id) const;
  void save_skill(const model::InstalledSkill& skill) const;
  bool update_skill(const model::InstalledSkill& skill) const;
  bool update_skill_apps(std::string_view id, const model::SkillApps& apps) const;
  bool update_skill_content_hash(std::string_view id, std::string_view content_hash, std::int64_t updated_at) const;
  bool delete_skill(std::string_view id) const;
  void clear_skills() const;
  std::vector<model::SkillRepo> get_skill_repos() const;
  void save_skill_repo(const model::SkillRepo& repo) const;
  void delete_skill_repo(std::string_view owner, std::string_view name) const;
  bool update_skill_repo_branch(std::string_view host, std::string_view owner, std::string_view name,
                                std::string_view expected_branch, std::string_view new_branch) const;
  std::size_t init_default_skill_repos() const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
