// The skill-discovery cache: `skill-discovery-cache.json` in the application data directory holds one
// compact JSON array of repository records, each with the skills a scan of that repository found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"

namespace vellmar::services::skill {

inline constexpr std::string_view SKILL_DISCOVERY_CACHE_FILE = "skill-discovery-cache.json";

// One skill found in a repository.
struct DiscoverableSkill {
  std::string key_;
  std::string name_;
  std::string description_;
  std::string directory_;
  std::optional<std::string> readme_url_;  // written as null when absent
  std::string repo_host_;
  std::string repo_owner_;
  std::string repo_name_;
  std::string repo_branch_;

  bool operator==(const DiscoverableSkill&) const = default;
};
VELLMAR_RECORD(DiscoverableSkill);

// One repository's record: the scan version that produced it, the repository, the commit scanned (left
// out when unknown) and the branch the host resolved.
struct DiskDiscoveryCacheEntry {
  std::uint32_t scan_version_ = 0;
  std::string host_;
  std::string owner_;
  std::string name_;
  std::string branch_;
  std::optional<std::string> commit_sha_;
  std::string resolved_branch_;
  std::vector<DiscoverableSkill> skills_;

  bool operator==(const DiskDiscoveryCacheEntry&) const = default;
};
VELLMAR_RECORD(DiskDiscoveryCacheEntry);

// The cache file in the data directory (`get_app_config_dir`).
std::filesystem::path skill_discovery_cache_path();

// The file's text: the records as one compact JSON array.
std::string render_skill_discovery_cache(const std::vector<DiskDiscoveryCacheEntry>& entries);
// The records of the file's text; throws model::DecodeError.
std::vector<DiskDiscoveryCacheEntry> parse_skill_discovery_cache(std::string_view text);

}  // namespace vellmar::services::skill
