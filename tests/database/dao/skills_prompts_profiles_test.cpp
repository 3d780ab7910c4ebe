#include <gtest/gtest.h>

#include "dao_fixture.h"
#include "database/dao/mcp.h"
#include "database/dao/profiles.h"
#include "database/dao/prompts.h"
#include "database/dao/providers.h"
#include "database/dao/skills.h"

namespace vellmar::database::dbtest {
namespace {

model::InstalledSkill make_skill(std::string id, std::string name) {
  model::InstalledSkill s;
  s.id_ = id;
  s.name_ = std::move(name);
  s.directory_ = "dir-" + id;
  s.repo_owner_ = "o";
  s.repo_branch_ = "main";
  s.installed_at_ = 100;
  s.updated_at_ = 5;
  return s;
}

model::Prompt make_prompt(std::string id, std::optional<std::int64_t> created, bool enabled = false) {
  model::Prompt p;
  p.id_ = id;
  p.name_ = "P " + id;
  p.content_ = "text";
  p.enabled_ = enabled;
  p.created_at_ = created;
  return p;
}

class SkillsTables : public DaoTest {};

TEST_F(SkillsTables, SkillsRoundTripWithoutPiAndOmp) {
  EXPECT_TRUE(database::SkillTable(db).get_all_installed_skills().empty());
  model::InstalledSkill s = make_skill("s1", "beta");
  s.apps_.claude_ = s.apps_.zcode_ = s.apps_.pi_ = s.apps_.omp_ = true;
  s.repo_host_ = "git.example";
  database::SkillTable(db).save_skill(s);
  database::SkillTable(db).save_skill(make_skill("s2", "alpha"));
  model::InstalledSkill want = s;
  want.apps_.pi_ = want.apps_.omp_ = false;
  EXPECT_EQ(database::SkillTable(db).get_installed_skill("s1"), want);
  EXPECT_EQ(ids(database::SkillTable(db).get_all_installed_skills()), (std::vector<std::string>{"s2", "s1"}));
  EXPECT_FALSE(database::SkillTable(db).get_installed_skill("none"));

  // The update is a compare-and-set on the install time.
  model::InstalledSkill changed = want;
  changed.name_ = "renamed";
  changed.installed_at_ = 999;
  EXPECT_FALSE(database::SkillTable(db).update_skill(changed));
  changed.installed_at_ = 100;
  EXPECT_TRUE(database::SkillTable(db).update_skill(changed));
  EXPECT_EQ(database::SkillTable(db).get_installed_skill("s1")->name_, "renamed");

  model::SkillApps apps;
  apps.kimi_ = true;
  EXPECT_TRUE(database::SkillTable(db).update_skill_apps("s1", apps));
  EXPECT_EQ(database::SkillTable(db).get_installed_skill("s1")->apps_, apps);
  EXPECT_TRUE(database::SkillTable(db).update_skill_content_hash("s1", "h", 7));
  EXPECT_EQ(database::SkillTable(db).get_installed_skill("s1")->content_hash_, "h");

  sql("UPDATE skills SET updated_at = 'x' WHERE id = 's2'");
  EXPECT_EQ(database::SkillTable(db).get_installed_skill("s2")->updated_at_, 0);
  sql("UPDATE skills SET installed_at = 'x' WHERE id = 's2'");
  EXPECT_THROW(database::SkillTable(db).get_installed_skill("s2"), AppError);
  EXPECT_THROW(database::SkillTable(db).get_all_installed_skills(), AppError);
  EXPECT_TRUE(database::SkillTable(db).delete_skill("s2"));
  EXPECT_FALSE(database::SkillTable(db).delete_skill("s2"));
  database::SkillTable(db).clear_skills();
  EXPECT_TRUE(database::SkillTable(db).get_all_installed_skills().empty());
}

TEST_F(SkillsTables, RepositoriesAreSeededOnceAndBranchesChangeByCompareAndSet) {
  EXPECT_EQ(database::SkillTable(db).init_default_skill_repos(), 4u);
  EXPECT_EQ(database::SkillTable(db).init_default_skill_repos(), 0u);
  auto repos = database::SkillTable(db).get_skill_repos();
  ASSERT_EQ(repos.size(), 4u);
  EXPECT_EQ(repos.front(), (model::SkillRepo{"github.com", "ComposioHQ", "awesome-claude-skills", "master", true}));

  EXPECT_FALSE(database::SkillTable(db).update_skill_repo_branch("github.com", "anthropics", "skills", "dev", "x"));
  EXPECT_TRUE(database::SkillTable(db).update_skill_repo_branch("github.com", "anthropics", "skills", "main", "trunk"));
  database::SkillTable(db).save_skill_repo(model::SkillRepo{"other.host", "anthropics", "skills", "main", false});
  EXPECT_FALSE(database::SkillTable(db).update_skill_repo_branch("other.host", "anthropics", "skills", "main",
                                                                 "x"));  // disabled
  EXPECT_EQ(count("SELECT COUNT(*) FROM skill_repos WHERE owner = 'anthropics'"), 1);
  database::SkillTable(db).delete_skill_repo("anthropics", "skills");
  database::SkillTable(db).delete_skill_repo("anthropics", "skills");
  EXPECT_EQ(database::SkillTable(db).get_skill_repos().size(), 3u);
}

TEST_F(SkillsTables, AUserRepositorySetsTheFlagWithoutSeeding) {
  database::SkillTable(db).save_skill_repo(model::SkillRepo{"github.com", "me", "mine", "main", true});
  EXPECT_EQ(database::SkillTable(db).init_default_skill_repos(), 0u);
  EXPECT_EQ(database::SkillTable(db).get_skill_repos().size(), 1u);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'default_skill_repos_initialized'"), "true");
}

class PromptsTable : public DaoTest {};

TEST_F(PromptsTable, ListsByCreationThenIdPerApplication) {
  EXPECT_TRUE(database::PromptTable(db).get_prompts(AppType::Claude).empty());
  database::PromptTable(db).save_prompt(AppType::Claude, make_prompt("b", 10));
  database::PromptTable(db).save_prompt(AppType::Claude, make_prompt("a", 10));
  database::PromptTable(db).save_prompt(AppType::Claude, make_prompt("z", std::nullopt));
  database::PromptTable(db).save_prompt(AppType::Codex, make_prompt("a", 1));
  EXPECT_EQ(ids(database::PromptTable(db).get_prompts(AppType::Claude)), (std::vector<std::string>{"z", "a", "b"}));
  EXPECT_EQ(ids(database::PromptTable(db).get_prompts(AppType::Codex)), std::vector<std::string>{"a"});

  model::Prompt again = make_prompt("a", std::nullopt, true);
  database::PromptTable(db).save_prompt(AppType::Claude, again);
  EXPECT_EQ(*database::PromptTable(db).get_prompts(AppType::Claude).find("a"), again);
  EXPECT_EQ(model::to_text(again), R"({"id":"a","name":"P a","content":"text","enabled":true})");
  database::PromptTable(db).delete_prompt(AppType::Claude, "a");
  database::PromptTable(db).delete_prompt(AppType::Claude, "nope");
  EXPECT_EQ(database::PromptTable(db).get_prompts(AppType::Claude).size(), 2u);
  EXPECT_EQ(database::PromptTable(db).get_prompts(AppType::Codex).size(), 1u);

  sql("UPDATE prompts SET enabled = 'yes' WHERE id = 'b'");  // not an integer
  EXPECT_THROW(database::PromptTable(db).get_prompts(AppType::Claude), AppError);
}

TEST(PromptRecord, ReadsWithItsDefaultsAndErrors) {
  EXPECT_FALSE(model::from_text<model::Prompt>(R"({"id":"a","name":"n","content":"c"})").enabled_);
  try {
    model::from_text<model::Prompt>(R"({"id":"a","name":"n"})");
    FAIL();
  } catch (const model::DecodeError& e) {
    EXPECT_EQ(e.message(), "missing field `content`");
  }
  try {
    model::from_value<model::Prompt>(json::parse(R"(["a","n","c",null,true,1])"));
    FAIL();
  } catch (const model::DecodeError& e) {
    EXPECT_EQ(e.message(), "invalid length 6, expected struct Prompt with 7 elements");
  }
}

class Profiles : public DaoTest {};

TEST_F(Profiles, ListedByOrderThenCreationThenId) {
  auto row = [](std::string id, std::optional<std::int64_t> order, std::optional<std::int64_t> created) {
    return ProfileRow{order, created, std::nullopt, id, "N" + id, "{}"};
  };
  database::ProfileTable(db).save_profile(row("two", 2, 1));
  database::ProfileTable(db).save_profile(row("none-late", std::nullopt, 50));
  database::ProfileTable(db).save_profile(row("one", 1, 99));
  database::ProfileTable(db).save_profile(row("none-untimed", std::nullopt, std::nullopt));
  std::vector<std::string> order;
  for (const ProfileRow& r : database::ProfileTable(db).list_profiles()) order.push_back(r.id_);
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "none-untimed", "none-late"}));

  ProfileRow replaced{7, 8, 9, "two", "New", R"({"x":1})"};
  database::ProfileTable(db).save_profile(replaced);
  EXPECT_EQ(database::ProfileTable(db).get_profile("two"), replaced);
  EXPECT_FALSE(database::ProfileTable(db).get_profile("nope"));
  EXPECT_TRUE(database::ProfileTable(db).delete_profile("two"));
  EXPECT_FALSE(database::ProfileTable(db).delete_profile("two"));
  sql("INSERT INTO profiles (id, name, payload, sort_order) VALUES ('bad', 'B', '{}', 'x')");
  EXPECT_THROW(database::ProfileTable(db).list_profiles(), AppError);
}

TEST_F(Profiles, SnapshotFillsOnlyTheTargetsSlots) {
  model::McpServer server;
  server.id_ = "m1";
  server.name_ = "M";
  server.server_ = json::object{};
  server.apps_.claude_ = server.apps_.codex_ = true;
  database::McpServerTable(db).save_mcp_server(server);
  sql("INSERT INTO mcp_servers (id, name, server_config) VALUES ('broken', 'Z', '{')");
  model::InstalledSkill skill = make_skill("s1", "S");
  skill.apps_.claude_ = true;
  database::SkillTable(db).save_skill(skill);
  database::PromptTable(db).save_prompt(AppType::Claude, make_prompt("p0", 1));
  database::PromptTable(db).save_prompt(AppType::Claude, make_prompt("p1", 2, true));
  database::ProviderTable(db).save_provider(AppType::Claude, make_provider("prov"));
  database::ProviderTable(db).set_current_provider(AppType::Claude, "prov");

  EXPECT_EQ(model::to_text(capture_config_snapshot(db, AppType::Claude)),
            R"({"providers":{"claude":"prov","claude-desktop":null,"codex":null},)"
            R"("mcp":{"claude":["m1"],"claude-desktop":null,"codex":null},)"
            R"("skills":{"claude":["s1"],"claude-desktop":null,"codex":null},)"
            R"("prompts":{"claude":"p1","claude-desktop":null,"codex":null}})");
  EXPECT_EQ(model::to_text(capture_config_snapshot(db, AppType::ClaudeDesktop,
                                                   [](AppType) { return std::optional<std::string>("routed"); })),
            R"({"providers":{"claude":null,"claude-desktop":"routed","codex":null},)"
            R"("mcp":{"claude":null,"claude-desktop":[],"codex":null},)"
            R"("skills":{"claude":null,"claude-desktop":[],"codex":null},)"
            R"("prompts":{"claude":null,"claude-desktop":"","codex":null}})");
  ProfilePayload codex = capture_config_snapshot(db, AppType::Codex);
  EXPECT_EQ(codex.providers_.codex_, std::nullopt);
  EXPECT_EQ(codex.mcp_.codex_, std::vector<std::string>{"m1"});
  EXPECT_EQ(codex.prompts_.codex_, "");
  EXPECT_THROW(capture_config_snapshot(db, AppType::Gemini), AppError);
}

}  // namespace
}  // namespace vellmar::database::dbtest
