// Profiles: named snapshots of how claude, claude-desktop or codex is set up (current provider, enabled
// MCP servers and skills, enabled prompt), stored in the `profiles` table
// (`ProfileTable`), and the capture of such a snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_type.h"
#include "model/record.h"

namespace vellmar::database {

class Database;

class Statement;

// One row of `profiles`; the payload stays text here.
struct ProfileRow {
  std::optional<std::int64_t> sort_order_;  // NULL when the user chose none
  std::optional<std::int64_t> created_at_;  // Unix seconds
  std::optional<std::int64_t> updated_at_;
  std::string id_;
  std::string name_;
  std::string payload_;  // ProfilePayload as JSON text

  bool operator==(const ProfileRow&) const = default;
};

// Decodes a row of the profile select (id, name, payload, sort_order, created_at, updated_at).
ProfileRow profile_from_row(const Statement& st);

// One slot per profile application; every key is always written, an empty slot as null.
template <class T>
struct ProfileSlots {
  std::optional<T> claude_;
  std::optional<T> claude_desktop_;
  std::optional<T> codex_;

  bool operator==(const ProfileSlots&) const = default;
};
using ProfileIdSlots = ProfileSlots<std::string>;
using ProfileListSlots = ProfileSlots<std::vector<std::string>>;
VELLMAR_RECORD(ProfileIdSlots);
VELLMAR_RECORD(ProfileListSlots);

struct ProfilePayload {
  ProfileIdSlots providers_;  // the current provider's id
  ProfileListSlots mcp_;      // ids of the enabled MCP servers
  ProfileListSlots skills_;   // ids of the enabled skills
  ProfileIdSlots prompts_;    // the enabled prompt's id; the empty text when none

  bool operator==(const ProfilePayload&) const = default;
};
VELLMAR_RECORD(ProfilePayload);

// The current provider of an application, as the provider service answers it (routed mode included).
using ActiveProviderFn = std::function<std::optional<std::string>(model::AppType)>;

// The present set-up of `target` (claude, claude-desktop or codex; any other application is
// AppError::InvalidInput) with only its slots filled. `active_provider_for_app` defaults to the stored
// current provider. Unreadable MCP rows are logged ("抓取配置快照") and left out; any other failed read
// is returned.
ProfilePayload capture_config_snapshot(const Database& db, model::AppType target,
                                       const ActiveProviderFn& active_provider_for_app = {});

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class ProfileTable {
 public:
  explicit ProfileTable(const Database& db) : db_(db) {}

  std::optional<ProfileRow> get_profile(std::string_view id) const;
  void save_profile(const ProfileRow& row) const;
  bool delete_profile(std::string_view id) const;
  std::vector<ProfileRow> list_profiles() const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
