// Facts the start-up sequence learns before the web UI can ask for them: the init error (a database newer
// than the program), whether the legacy configuration was migrated, and how the skills migration ended.
// Each is a process-wide slot written during start-up and read (or taken) by commands later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace vellmar::app {

struct InitErrorPayload {
  std::string path;
  std::string error;
  std::optional<std::string> kind;
  std::optional<std::uint64_t> db_version;
  std::optional<std::uint64_t> supported_version;

  // {"path","error"} and then "kind", "db_version", "supported_version" only when present.
  boost::json::value to_json() const;
};

struct SkillsMigrationResult {
  std::uint64_t count = 0;
  std::optional<std::string> error;

  boost::json::value to_json() const;  // {"count", "error"}; error null on success
};

void store_init_error(InitErrorPayload payload);
std::optional<InitErrorPayload> init_error_snapshot();
void mark_config_migrated();
bool take_config_migrated();
void record_skills_migration_error(std::string message);
void record_skills_migration_count(std::uint64_t count);
std::optional<SkillsMigrationResult> take_skills_migration_result();

// Clears every slot (tests and a restarted in-process run).
void reset_startup_status();

}  // namespace vellmar::app
