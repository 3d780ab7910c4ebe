// The skills store tables: `skills` (one row per installed skill) and `skill_repos` (the repositories
// that discovery scans), with the one-time seeding of the default repositories (operations declared on
// `Database` in database.h).
#pragma once

#include <array>
#include <string_view>

#include "database/dao/rows.h"
#include "database/database.h"
#include "model/installed_skill.h"
#include "model/mcp_server.h"

namespace vellmar::database {

inline constexpr std::string_view DEFAULT_SKILL_REPOS_INITIALIZED_KEY = "default_skill_repos_initialized";

}  // namespace vellmar::database
