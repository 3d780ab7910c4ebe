#include "services/skill/discovery_cache.h"

#include <gtest/gtest.h>

namespace {

using namespace vellmar::services::skill;

TEST(SkillDiscoveryCache, RecordsHaveTheirExactJsonText) {
  DiscoverableSkill with_readme{"github.com/o/r:skills/a", "A", "does a", "skills/a",
                                "https://github.com/o/r/blob/main/skills/a/README.md", "github.com", "o", "r", "main"};
  DiscoverableSkill without_readme{"k", "B", "", "b", std::nullopt, "github.com", "o", "r", "main"};
  std::vector<DiskDiscoveryCacheEntry> entries{
      {3, "github.com", "o", "r", "main", "abc123", "main", {with_readme, without_readme}},
      {3, "gitlab.com", "g", "s", "dev", std::nullopt, "develop", {}},
  };
  const std::string text = render_skill_discovery_cache(entries);
  EXPECT_EQ(text,
            R"([{"scan_version":3,"host":"github.com","owner":"o","name":"r","branch":"main","commit_sha":"abc123",)"
            R"("resolved_branch":"main","skills":[{"key":"github.com/o/r:skills/a","name":"A","description":"does a",)"
            R"("directory":"skills/a","readmeUrl":"https://github.com/o/r/blob/main/skills/a/README.md",)"
            R"("repoHost":"github.com","repoOwner":"o","repoName":"r","repoBranch":"main"},)"
            R"({"key":"k","name":"B","description":"","directory":"b","readmeUrl":null,"repoHost":"github.com",)"
            R"("repoOwner":"o","repoName":"r","repoBranch":"main"}]},)"
            R"({"scan_version":3,"host":"gitlab.com","owner":"g","name":"s","branch":"dev",)"
            R"("resolved_branch":"develop","skills":[]}])");
  EXPECT_EQ(parse_skill_discovery_cache(text), entries);
}

}  // namespace
