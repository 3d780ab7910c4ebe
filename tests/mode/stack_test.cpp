// Stack mode, read side: member keys, Claude Desktop member models, member resolution against a real
// database and the published list.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "mode/stack.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vellmar::mode {
namespace {

using model::AppType;
using vellmar::testing::LogCapture;

model::Provider desktop_provider(std::string id, std::map<std::string, model::ClaudeDesktopModelRoute> routes) {
  model::Provider p;
  p.id_ = id;
  p.name_ = "Name " + id;
  p.settings_config_ = json::parse(R"({"env":{}})");
  if (!routes.empty()) {
    p.meta_.emplace();
    p.meta_->claude_desktop_mode_ = model::ClaudeDesktopMode::Proxy;
    p.meta_->claude_desktop_model_routes_ = std::move(routes);
  }
  return p;
}

std::vector<std::string> ids_of(const std::vector<StackModelEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id_);
  return out;
}

TEST(StackMode, MemberKeyAndModelIds) {
  StackState stack;
  stack.keys_ = {{"b", "p1"}, {"a", "p2"}, {"c", "p1"}};
  EXPECT_EQ(stack_member_key(stack, "p1"), "b");
  EXPECT_EQ(stack_member_key(stack, "p2"), "a");
  EXPECT_FALSE(stack_member_key(stack, "P1"));

  EXPECT_EQ(claude_desktop_stack_model_id("a", "glm-4.6"), "claude-fable-zqv-304079");
  EXPECT_EQ(claude_desktop_stack_model_id("a", "kimi-k2"), "claude-fable-zqv-014556");  // zero-padded
  // the key and the model are kept apart by a zero byte
  EXPECT_NE(claude_desktop_stack_model_id("ab", "c"), claude_desktop_stack_model_id("a", "bc"));
}

TEST(StackMode, ClaudeDesktopMemberModels) {
  auto p = desktop_provider("p", {{"claude-opus-4", {"glm-4.6", std::nullopt, true}},
                                  {"glm", {"glm-4.6", std::nullopt, false}},
                                  {"kimi", {"kimi-k2", "Kimi", std::nullopt}}});
  auto entries = stack_member_model_entries("a", p);
  ASSERT_EQ(entries.size(), 2u);
  // routes with one upstream model merge into one entry, their 1M flags OR-ed
  EXPECT_EQ(entries[0], (StackModelEntry{"claude-fable-zqv-304079", "glm-4.6", "Name p / glm-4.6", "Name p", true}));
  EXPECT_EQ(entries[1], (StackModelEntry{"claude-fable-zqv-014556", "kimi-k2", "Name p / Kimi", "Name p", false}));
  // a provider without usable routes publishes nothing
  EXPECT_TRUE(stack_member_model_entries("a", desktop_provider("q", {})).empty());
  EXPECT_TRUE(stack_member_model_entries("a", desktop_provider("q", {{"k", {" ", std::nullopt, std::nullopt}}})).empty());
}

TEST(StackMode, PublishedListSkipsLeftOutMembersAndRepeatedIds) {
  auto member = [](std::string key, std::vector<std::string> models, bool route = false,
                   std::optional<std::string> unpublished = std::nullopt) {
    StackMember m;
    m.key_ = key;
    m.provider_.name_ = "P" + key;
    for (const auto& model : models) m.models_.push_back({claude_desktop_stack_model_id(key, model), model, "", "", false});
    m.route_ = route;
    m.unpublished_ = std::move(unpublished);
    return m;
  };
  LogCapture logs;
  // keys k56 and k3800 give the same id for glm-4.6
  auto out = stack_member_config({member("r", {"x"}, true), member("k56", {"glm-4.6", "m2"}),
                                  member("u", {"y"}, false, "noModels"), member("k3800", {"glm-4.6", "m3"})});
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"claude-fable-zqv-718098", claude_desktop_stack_model_id("k56", "m2"),
                                                   claude_desktop_stack_model_id("k3800", "m3")}));
  EXPECT_EQ(out[0].upstream_model_, "glm-4.6");
  EXPECT_EQ(logs.warnings(), std::vector<std::string>{
                                 "Claude Desktop 聚合模型 glm-4.6 的 id claude-fable-zqv-718098 与前面的模型重复，不发布"});
}

class StackRouteTest : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
};

TEST_F(StackRouteTest, ResolvesMembersInOrder) {
  database::ProviderTable(db).save_provider(
      AppType::ClaudeDesktop, desktop_provider("route", {{"glm", {"glm-4.6", std::nullopt, std::nullopt}}}));
  database::ProviderTable(db).save_provider(AppType::ClaudeDesktop,
                                            desktop_provider("m1", {{"glm", {"glm-4.6", std::nullopt, std::nullopt}}}));
  database::ProviderTable(db).save_provider(
      AppType::ClaudeDesktop, desktop_provider("m2", {{"kimi", {"kimi-k2", std::nullopt, std::nullopt}}}));
  database::ProviderTable(db).save_provider(
      AppType::ClaudeDesktop, desktop_provider("nokey", {{"kimi", {"kimi-k2", std::nullopt, std::nullopt}}}));
  database::ProviderTable(db).save_provider(
      AppType::ClaudeDesktop, desktop_provider("bad", {{"kimi", {"kimi-k2", std::nullopt, std::nullopt}}}));
  {
    auto conn = db.lock_conn();
    database::exec(conn, "UPDATE providers SET settings_config = '{broken' WHERE id = 'bad'");
  }
  StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"m2", "route", "nokey", "gone", "bad", "m1"};
  stack.keys_ = {{"a", "m1"}, {"b", "m2"}, {"r", "route"}, {"g", "gone"}, {"x", "bad"}};

  LogCapture logs;
  auto members = resolve_stack_route(db, AppType::ClaudeDesktop, stack, std::string("route"));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].provider_.id_, "m2");
  EXPECT_EQ(members[0].key_, "b");
  EXPECT_EQ(ids_of(members[0].models_), std::vector<std::string>{claude_desktop_stack_model_id("b", "kimi-k2")});
  EXPECT_EQ(members[1].provider_.id_, "m1");
  EXPECT_FALSE(members[1].route_);
  auto warnings = logs.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "claude-desktop 的 Stack 模型成员 nokey 没有登记 key，跳过");
  EXPECT_TRUE(warnings[1].starts_with("claude-desktop 的 Stack 成员 bad 读不出来，跳过: ")) << warnings[1];

  // nothing to resolve: stack off, no members, or an application without stack mode
  StackState off = stack;
  off.enabled_ = false;
  EXPECT_TRUE(resolve_stack_route(db, AppType::ClaudeDesktop, off, std::nullopt).empty());
  StackState empty = stack;
  empty.members_.clear();
  EXPECT_TRUE(resolve_stack_route(db, AppType::ClaudeDesktop, empty, std::nullopt).empty());
  EXPECT_TRUE(resolve_stack_route(db, AppType::Gemini, stack, std::nullopt).empty());
}

TEST_F(StackRouteTest, DatabaseErrorEndsTheCall) {
  {
    auto conn = db.lock_conn();
    database::exec(conn, "DROP TABLE providers");
  }
  StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"m1"};
  stack.keys_ = {{"a", "m1"}};
  EXPECT_THROW(resolve_stack_route(db, AppType::ClaudeDesktop, stack, std::nullopt), AppError);
}

// Which members each stack application keeps: Claude Desktop's other members publish their own models and
// a route member without models is left out, except in Claude Code, which publishes the route provider's
// own models as well.
TEST_F(StackRouteTest, RouteMemberAndMemberModelsPerApplication) {
  struct Case {
    AppType app;
    std::vector<std::string> kept;
    std::size_t member_models;
  } cases[] = {
      {AppType::Claude, {"route", "m"}, 0},
      {AppType::ClaudeDesktop, {"m"}, 1},
      {AppType::Codex, {"m"}, 0},
      {AppType::Agy, {"m"}, 0},
  };
  StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"route", "m"};
  stack.keys_ = {{"r", "route"}, {"k", "m"}};
  for (const Case& c : cases) {
    const std::string id(model::as_str(c.app));
    database::ProviderTable(db).save_provider(c.app, desktop_provider("route", {{"glm", {"glm-4.6", std::nullopt, std::nullopt}}}));
    database::ProviderTable(db).save_provider(c.app, desktop_provider("m", {{"kimi", {"kimi-k2", std::nullopt, std::nullopt}}}));
    auto members = resolve_stack_route(db, c.app, stack, std::string("route"));
    std::vector<std::string> kept;
    for (const StackMember& m : members) kept.push_back(m.provider_.id_);
    EXPECT_EQ(kept, c.kept) << id;
    ASSERT_FALSE(members.empty()) << id;
    EXPECT_EQ(members.back().models_.size(), c.member_models) << id;
    EXPECT_EQ(members.front().route_, c.kept.size() == 2) << id;
  }
}

}  // namespace
}  // namespace vellmar::mode
