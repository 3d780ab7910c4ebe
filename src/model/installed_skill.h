// A skill installed in the skills store, as the `skills` table keeps it: its folder, its source
// repository, the applications it is linked into, its install time and content hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/skill_apps.h"

namespace vellmar::model {

struct InstalledSkill {
  std::string id_;
  std::string name_;
  std::optional<std::string> description_;
  std::string directory_;  // the skill's folder name in the store
  std::optional<std::string> repo_owner_;
  std::optional<std::string> repo_name_;
  std::optional<std::string> repo_branch_;
  std::optional<std::string> readme_url_;
  SkillApps apps_;  // the table keeps no pi or omp flag: they read back false
  std::int64_t installed_at_ = 0;
  std::optional<std::string> content_hash_;
  std::int64_t updated_at_ = 0;
  std::optional<std::string> repo_host_;

  bool operator==(const InstalledSkill&) const = default;
};

}  // namespace vellmar::model
