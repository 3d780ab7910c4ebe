#include "services/skill/discovery_cache.h"

#include "core/paths.h"

namespace vellmar::services::skill {

VELLMAR_RECORD_DEF(DiscoverableSkill, "DiscoverableSkill",
                   field<&DiscoverableSkill::key_>("key"),
                   field<&DiscoverableSkill::name_>("name"),
                   field<&DiscoverableSkill::description_>("description"),
                   field<&DiscoverableSkill::directory_>("directory"),
                   field<&DiscoverableSkill::readme_url_>("readmeUrl").null_if_none(),
                   field<&DiscoverableSkill::repo_host_>("repoHost"),
                   field<&DiscoverableSkill::repo_owner_>("repoOwner"),
                   field<&DiscoverableSkill::repo_name_>("repoName"),
                   field<&DiscoverableSkill::repo_branch_>("repoBranch"))

VELLMAR_RECORD_DEF(DiskDiscoveryCacheEntry, "DiskDiscoveryCacheEntry",
                   field<&DiskDiscoveryCacheEntry::scan_version_>("scan_version"),
                   field<&DiskDiscoveryCacheEntry::host_>("host"),
                   field<&DiskDiscoveryCacheEntry::owner_>("owner"),
                   field<&DiskDiscoveryCacheEntry::name_>("name"),
                   field<&DiskDiscoveryCacheEntry::branch_>("branch"),
                   field<&DiskDiscoveryCacheEntry::commit_sha_>("commit_sha"),
                   field<&DiskDiscoveryCacheEntry::resolved_branch_>("resolved_branch"),
                   field<&DiskDiscoveryCacheEntry::skills_>("skills"))

std::filesystem::path skill_discovery_cache_path() { return paths::get_app_config_dir() / SKILL_DISCOVERY_CACHE_FILE; }

std::string render_skill_discovery_cache(const std::vector<DiskDiscoveryCacheEntry>& entries) {
  return model::to_text(entries);
}

std::vector<DiskDiscoveryCacheEntry> parse_skill_discovery_cache(std::string_view text) {
  return model::from_text<std::vector<DiskDiscoveryCacheEntry>>(text);
}

}  // namespace vellmar::services::skill
