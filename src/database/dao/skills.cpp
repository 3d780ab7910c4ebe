#include "database/dao/skills.h"

#include <spdlog/spdlog.h>

#include "database/dao/settings_table.h"
#include "database/database.h"

namespace vellmar::database {

namespace {

constexpr std::string_view SKILL_SELECT =
    "SELECT id, name, description, directory, repo_owner, repo_name, repo_branch, readme_url, enabled_claude, "
    "enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode, enabled_hermes, installed_at, "
    "content_hash, updated_at, enabled_mcode, enabled_agy, enabled_kimi, enabled_dsh, enabled_copilot, "
    "enabled_workbuddy, repo_host, enabled_codebuddy, enabled_zcode FROM skills";

model::InstalledSkill installed_skill_from_row(const Statement& st) {
  model::InstalledSkill s;
  s.id_ = read_text_column(st, 0);
  s.name_ = read_text_column(st, 1);
  s.directory_ = read_text_column(st, 3);
  s.description_ = read_opt_text_column(st, 2);
  s.repo_host_ = read_opt_text_column(st, 23);
  s.repo_owner_ = read_opt_text_column(st, 4);
  s.repo_name_ = read_opt_text_column(st, 5);
  s.repo_branch_ = read_opt_text_column(st, 6);
  s.readme_url_ = read_opt_text_column(st, 7);
  s.content_hash_ = read_opt_text_column(st, 15);
  model::SkillApps& a = s.apps_;
  a.claude_ = st.get_bool(8);
  a.codex_ = st.get_bool(9);
  a.gemini_ = st.get_bool(10);
  a.grokbuild_ = st.get_bool(11);
  a.opencode_ = st.get_bool(12);
  a.hermes_ = st.get_bool(13);
  a.mcode_ = st.get_bool(17);
  a.agy_ = st.get_bool(18);
  a.kimi_ = st.get_bool(19);
  a.dsh_ = st.get_bool(20);
  a.copilot_ = st.get_bool(21);
  a.workbuddy_ = st.get_bool(22);
  a.codebuddy_ = st.get_bool(24);
  a.zcode_ = st.get_bool(25);
  a.pi_ = false;
  a.omp_ = false;
  s.installed_at_ = st.get_int64(14);
  try {
    s.updated_at_ = st.get_int64(16);
  } catch (const AppError&) {
    s.updated_at_ = 0;
  }
  return s;
}

model::SkillRepo skill_repo_from_row(const Statement& st) {
  model::SkillRepo r;
  r.owner_ = st.get_text(0);
  r.name_ = st.get_text(1);
  r.branch_ = st.get_text(2);
  r.enabled_ = st.get_bool(3);
  r.host_ = st.get_text(4);
  return r;
}

std::string skill_select(std::string_view suffix) { return std::string(SKILL_SELECT) + std::string(suffix); }

}  // namespace

OrderedMap<model::InstalledSkill> SkillTable::get_all_installed_skills() const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(skill_select(" ORDER BY name ASC"));
  OrderedMap<model::InstalledSkill> skills;
  while (st->step()) {
    model::InstalledSkill s = decode_strictly(*st, installed_skill_from_row);
    std::string id = s.id_;
    skills.insert_or_assign(std::move(id), std::move(s));
  }
  return skills;
}

std::optional<model::InstalledSkill> SkillTable::get_installed_skill(std::string_view id) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached(skill_select(" WHERE id = ?1"));
  st->bind(1, id);
  if (!st->step()) return std::nullopt;
  return decode_strictly(*st, installed_skill_from_row);
}

void SkillTable::save_skill(const model::InstalledSkill& s) const {
  auto conn = db_.lock_conn();
  Statement st(conn,
               "INSERT OR REPLACE INTO skills (id, name, description, directory, repo_owner, repo_name, repo_branch,\n"
               "  readme_url, enabled_claude, enabled_codex, enabled_gemini, enabled_grokbuild, enabled_opencode,\n"
               "  enabled_hermes, installed_at, content_hash, updated_at, enabled_mcode, enabled_agy, enabled_kimi,\n"
               "  enabled_dsh, enabled_copilot, enabled_workbuddy, repo_host, enabled_codebuddy, enabled_zcode)\n"
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,\n"
               "  ?21, ?22, ?23, ?24, ?25, ?26)");
  const model::SkillApps& a = s.apps_;
  st.bind(1, s.id_).bind(2, s.name_).bind(3, s.description_).bind(4, s.directory_).bind(5, s.repo_owner_)
      .bind(6, s.repo_name_).bind(7, s.repo_branch_).bind(8, s.readme_url_).bind(9, a.claude_).bind(10, a.codex_)
      .bind(11, a.gemini_).bind(12, a.grokbuild_).bind(13, a.opencode_).bind(14, a.hermes_)
      .bind(15, s.installed_at_).bind(16, s.content_hash_).bind(17, s.updated_at_).bind(18, a.mcode_)
      .bind(19, a.agy_).bind(20, a.kimi_).bind(21, a.dsh_).bind(22, a.copilot_).bind(23, a.workbuddy_)
      .bind(24, s.repo_host_).bind(25, a.codebuddy_).bind(26, a.zcode_);
  st.run();
}

bool SkillTable::update_skill(const model::InstalledSkill& s) const {
  auto conn = db_.lock_conn();
  Statement st(conn,
               "UPDATE skills SET name = ?1, description = ?2, directory = ?3, repo_owner = ?4, repo_name = ?5,\n"
               "  repo_branch = ?6, readme_url = ?7, installed_at = ?8, content_hash = ?9, updated_at = ?10\n"
               "WHERE id = ?11 AND installed_at = ?12");
  st.bind(1, s.name_).bind(2, s.description_).bind(3, s.directory_).bind(4, s.repo_owner_).bind(5, s.repo_name_)
      .bind(6, s.repo_branch_).bind(7, s.readme_url_).bind(8, s.installed_at_).bind(9, s.content_hash_)
      .bind(10, s.updated_at_).bind(11, s.id_).bind(12, s.installed_at_);
  return st.run() > 0;
}

bool SkillTable::update_skill_apps(std::string_view id, const model::SkillApps& a) const {
  auto conn = db_.lock_conn();
  Statement st(conn,
               "UPDATE skills SET enabled_claude = ?1, enabled_codex = ?2, enabled_gemini = ?3, enabled_grokbuild = ?4,\n"
               "  enabled_opencode = ?5, enabled_hermes = ?6, enabled_mcode = ?8, enabled_agy = ?9, enabled_kimi = ?10,\n"
               "  enabled_dsh = ?11, enabled_copilot = ?12, enabled_workbuddy = ?13, enabled_codebuddy = ?14,\n"
               "  enabled_zcode = ?15 WHERE id = ?7");
  st.bind(1, a.claude_).bind(2, a.codex_).bind(3, a.gemini_).bind(4, a.grokbuild_).bind(5, a.opencode_)
      .bind(6, a.hermes_).bind(7, id).bind(8, a.mcode_).bind(9, a.agy_).bind(10, a.kimi_).bind(11, a.dsh_)
      .bind(12, a.copilot_).bind(13, a.workbuddy_).bind(14, a.codebuddy_).bind(15, a.zcode_);
  return st.run() > 0;
}

bool SkillTable::update_skill_content_hash(std::string_view id, std::string_view content_hash,
                                           std::int64_t updated_at) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "UPDATE skills SET content_hash = ?1, updated_at = ?2 WHERE id = ?3");
  return st.bind(1, content_hash).bind(2, updated_at).bind(3, id).run() > 0;
}

bool SkillTable::delete_skill(std::string_view id) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM skills WHERE id = ?1");
  return st.bind(1, id).run() > 0;
}

void SkillTable::clear_skills() const {
  auto conn = db_.lock_conn();
  Statement(conn, "DELETE FROM skills").run();
}

std::vector<model::SkillRepo> SkillTable::get_skill_repos() const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached("SELECT owner, name, branch, enabled, host FROM skill_repos ORDER BY owner ASC, name ASC");
  std::vector<model::SkillRepo> repos;
  while (st->step()) repos.push_back(skill_repo_from_row(*st));
  return repos;
}

void SkillTable::save_skill_repo(const model::SkillRepo& repo) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled, host) VALUES (?1, ?2, ?3, ?4, ?5)");
  st.bind(1, repo.owner_).bind(2, repo.name_).bind(3, repo.branch_).bind(4, repo.enabled_).bind(5, repo.host_).run();
}

void SkillTable::delete_skill_repo(std::string_view owner, std::string_view name) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM skill_repos WHERE owner = ?1 AND name = ?2");
  st.bind(1, owner).bind(2, name).run();
}

bool SkillTable::update_skill_repo_branch(std::string_view host, std::string_view owner, std::string_view name,
                                          std::string_view expected_branch, std::string_view new_branch) const {
  auto conn = db_.lock_conn();
  Statement st(conn,
               "UPDATE skill_repos SET branch = ?1 WHERE host = ?2 AND owner = ?3 AND name = ?4 AND branch = ?5 "
               "AND enabled = 1");
  return st.bind(1, new_branch).bind(2, host).bind(3, owner).bind(4, name).bind(5, expected_branch).run() > 0;
}

std::size_t SkillTable::init_default_skill_repos() const {
  if (SettingsTable(db_).get_bool_setting(DEFAULT_SKILL_REPOS_INITIALIZED_KEY)) return 0;
  if (!get_skill_repos().empty()) {
    SettingsTable(db_).set_setting(DEFAULT_SKILL_REPOS_INITIALIZED_KEY, "true");
    return 0;
  }
  std::size_t seeded = 0;
  for (const model::SkillRepo& repo : model::default_skill_repos()) {
    save_skill_repo(repo);
    spdlog::info("初始化默认 Skill 仓库: {}/{}", repo.owner_, repo.name_);
    ++seeded;
  }
  SettingsTable(db_).set_setting(DEFAULT_SKILL_REPOS_INITIALIZED_KEY, "true");
  return seeded;
}

}  // namespace vellmar::database
