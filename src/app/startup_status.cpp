#include "app/startup_status.h"

#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>

namespace vellmar::app {

namespace {
struct Slots {
  std::shared_mutex init_mutex;
  std::optional<InitErrorPayload> init_error;
  std::shared_mutex migrated_mutex;
  bool config_migrated = false;
  std::shared_mutex skills_mutex;
  std::optional<SkillsMigrationResult> skills;
};

Slots& slots() {
  static Slots s;
  return s;
}
}  // namespace

boost::json::value InitErrorPayload::to_json() const {
  boost::json::object o;
  o["path"] = path;
  o["error"] = error;
  if (kind) o["kind"] = *kind;
  if (db_version) o["db_version"] = *db_version;
  if (supported_version) o["supported_version"] = *supported_version;
  return o;
}

boost::json::value SkillsMigrationResult::to_json() const {
  boost::json::object o;
  o["count"] = count;
  if (error) o["error"] = *error;
  else o["error"] = nullptr;
  return o;
}

void store_init_error(InitErrorPayload payload) {
  std::unique_lock lock(slots().init_mutex);
  slots().init_error = std::move(payload);
}

std::optional<InitErrorPayload> init_error_snapshot() {
  std::shared_lock lock(slots().init_mutex);
  return slots().init_error;
}

void mark_config_migrated() {
  std::unique_lock lock(slots().migrated_mutex);
  slots().config_migrated = true;
}

bool take_config_migrated() {
  std::unique_lock lock(slots().migrated_mutex);
  return std::exchange(slots().config_migrated, false);
}

void record_skills_migration_error(std::string message) {
  std::unique_lock lock(slots().skills_mutex);
  slots().skills = SkillsMigrationResult{0, std::move(message)};
}

void record_skills_migration_count(std::uint64_t count) {
  std::unique_lock lock(slots().skills_mutex);
  slots().skills = SkillsMigrationResult{count, std::nullopt};
}

std::optional<SkillsMigrationResult> take_skills_migration_result() {
  std::unique_lock lock(slots().skills_mutex);
  return std::exchange(slots().skills, std::nullopt);
}

void reset_startup_status() {
  { std::unique_lock l(slots().init_mutex); slots().init_error.reset(); }
  { std::unique_lock l(slots().migrated_mutex); slots().config_migrated = false; }
  { std::unique_lock l(slots().skills_mutex); slots().skills.reset(); }
}

}  // namespace vellmar::app
