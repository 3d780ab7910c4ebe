#include "database/dao/profiles.h"

#include <fmt/format.h>

#include "database/dao/mcp.h"
#include "database/dao/prompts.h"
#include "database/dao/rows.h"
#include "database/dao/skills.h"
#include "database/database.h"

namespace vellmar::database {

using model::AppType;

VELLMAR_RECORD_DEF(ProfileIdSlots, "ProfileIdSlots",
                   field<&ProfileIdSlots::claude_>("claude").null_if_none(),
                   field<&ProfileIdSlots::claude_desktop_>("claude-desktop").null_if_none(),
                   field<&ProfileIdSlots::codex_>("codex").null_if_none())

VELLMAR_RECORD_DEF(ProfileListSlots, "ProfileListSlots",
                   field<&ProfileListSlots::claude_>("claude").null_if_none(),
                   field<&ProfileListSlots::claude_desktop_>("claude-desktop").null_if_none(),
                   field<&ProfileListSlots::codex_>("codex").null_if_none())

VELLMAR_RECORD_DEF(ProfilePayload, "ProfilePayload",
                   field<&ProfilePayload::providers_>("providers"),
                   field<&ProfilePayload::mcp_>("mcp"),
                   field<&ProfilePayload::skills_>("skills"),
                   field<&ProfilePayload::prompts_>("prompts"))

namespace {

constexpr std::string_view PROFILE_SELECT =
    "SELECT id, name, payload, sort_order, created_at, updated_at FROM profiles";

template <class T>
std::optional<T>* slot_of(ProfileSlots<T>& slots, AppType app) {
  switch (app) {
    case AppType::Claude: return &slots.claude_;
    case AppType::ClaudeDesktop: return &slots.claude_desktop_;
    case AppType::Codex: return &slots.codex_;
    default: return nullptr;
  }
}

}  // namespace

ProfileRow profile_from_row(const Statement& st) {
  ProfileRow row;
  row.id_ = st.get_text(0);
  row.name_ = st.get_text(1);
  row.payload_ = st.get_text(2);
  row.sort_order_ = st.get_opt_int64(3);
  row.created_at_ = st.get_opt_int64(4);
  row.updated_at_ = st.get_opt_int64(5);
  return row;
}

std::optional<ProfileRow> ProfileTable::get_profile(std::string_view id) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(std::string(PROFILE_SELECT) + "\nWHERE id = ?1");
  st->bind(1, id);
  if (!st->step()) return std::nullopt;
  return profile_from_row(*st);
}

void ProfileTable::save_profile(const ProfileRow& row) const {
  auto conn = db_.lock_conn();
  Statement st(conn,
               "INSERT OR REPLACE INTO profiles (id, name, payload, sort_order, created_at, updated_at)\n"
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  st.bind(1, row.id_).bind(2, row.name_).bind(3, row.payload_).bind(4, row.sort_order_).bind(5, row.created_at_)
      .bind(6, row.updated_at_);
  st.run();
}

bool ProfileTable::delete_profile(std::string_view id) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM profiles WHERE id = ?1");
  return st.bind(1, id).run() != 0;
}

std::vector<ProfileRow> ProfileTable::list_profiles() const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(std::string(PROFILE_SELECT) + "\nORDER BY sort_order IS NULL, sort_order, created_at, id");
  std::vector<ProfileRow> rows;
  while (st->step()) rows.push_back(profile_from_row(*st));
  return rows;
}

ProfilePayload capture_config_snapshot(const Database& db, AppType target,
                                       const ActiveProviderFn& active_provider_for_app) {
  ProfilePayload snapshot;
  if (slot_of(snapshot.providers_, target) == nullptr)
    throw AppError::invalid_input(fmt::format("profiles cover claude, claude-desktop and codex, not {}", model::as_str(target)));

  OrderedMap<model::McpServer> servers = warn_skipped_rows(McpServerTable(db).get_all_mcp_servers(), "抓取配置快照");
  OrderedMap<model::InstalledSkill> skills = SkillTable(db).get_all_installed_skills();
  std::optional<std::string> provider =
      active_provider_for_app ? active_provider_for_app(target) : db.get_current_provider(model::as_str(target));
  *slot_of(snapshot.providers_, target) = std::move(provider);

  std::vector<std::string> mcp_ids;
  for (const auto& [id, server] : servers) {
    model::McpApps apps = server.apps_;
    if (const bool* flag = model::app_flag(apps, target); flag && *flag) mcp_ids.push_back(id);
  }
  *slot_of(snapshot.mcp_, target) = std::move(mcp_ids);

  std::vector<std::string> skill_ids;
  for (const auto& [id, skill] : skills) {
    model::SkillApps apps = skill.apps_;
    if (const bool* flag = model::app_flag(apps, target); flag && *flag) skill_ids.push_back(id);
  }
  *slot_of(snapshot.skills_, target) = std::move(skill_ids);

  std::string enabled_prompt;
  for (const auto& [id, prompt] : PromptTable(db).get_prompts(target)) {
    if (prompt.enabled_) {
      enabled_prompt = id;
      break;
    }
  }
  *slot_of(snapshot.prompts_, target) = std::move(enabled_prompt);
  return snapshot;
}

}  // namespace vellmar::database
