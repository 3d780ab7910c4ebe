// Stack mode: published ids and their parsing, each application's member models, member collection
// against a real database, the published Claude Desktop routes, the active test, keys and joining.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "mode/stack.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <filesystem>

namespace vellmar::mode {
namespace {

using model::AppType;
using vellmar::testing::LogCapture;
using Kind = RoutedModelId::Kind;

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

model::Provider settings_provider(std::string id, std::string_view settings) {
  model::Provider p;
  p.id_ = id;
  p.name_ = "Name " + id;
  p.settings_config_ = json::parse(settings);
  return p;
}

// An Antigravity provider with a key, the given wire protocol (none: no gateway) and models.
model::Provider agy_provider(std::string id, std::optional<std::string> wire, std::string models = R"(["m1"])") {
  std::string gateway = wire ? R"(,"gateway":{"wireProtocol":")" + *wire + R"(","models":)" + models + "}" : "";
  return settings_provider(std::move(id), R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"https://x"})" +
                                              gateway + "}");
}

std::vector<std::string> ids_of(const std::vector<ClaudeDesktopStackRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) out.push_back(r.id_);
  return out;
}

// ---- ids

TEST(StackIds, BuildAndParse) {
  EXPECT_EQ(claude_desktop_stack_model_id("a", "glm-4.6"), "claude-fable-zqv-304079");
  EXPECT_EQ(claude_desktop_stack_model_id("a", "kimi-k2"), "claude-fable-zqv-014556");  // zero-padded
  // the key and the model are kept apart by a zero byte
  EXPECT_NE(claude_desktop_stack_model_id("ab", "c"), claude_desktop_stack_model_id("a", "bc"));

  struct Case {
    AppType app;
    std::string key, model;
    bool one_m;
    std::string id;
  } built[] = {
      {AppType::Codex, "p1", "gpt-5.5", false, "zqv-p1/gpt-5.5"},
      {AppType::Codex, "p1", "org/model", true, "zqv-p1/org/model"},  // the flag is the claude form's only
      {AppType::Agy, "p1", "gemini-3-pro", false, "zqv-p1--gemini-3-pro"},
      {AppType::Claude, "a", "b", true, "zqv-claude-a--b[1m]"},
      {AppType::Claude, "p1", "m--x", false, "zqv-claude-p1--m--x"},
      {AppType::Gemini, "a", "b", true, "zqv-claude-a--b[1m]"},  // every other application: the claude form
      {AppType::ClaudeDesktop, "a", "glm-4.6", false, "claude-fable-zqv-304079"},
  };
  for (const Case& c : built) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(codex_model_routing_prefix(c.app, c.key, c.model, c.one_m), c.id);
    if (c.app == AppType::Gemini || c.app == AppType::ClaudeDesktop) continue;
    RoutedModelId parsed = codex_parse_routed_model(c.app, c.id);
    EXPECT_EQ(parsed.kind_, Kind::Member);
    EXPECT_EQ(parsed.key_, c.key);
    EXPECT_EQ(parsed.model_, c.model);
    EXPECT_EQ(parsed.one_m_, c.one_m && c.app == AppType::Claude);
  }

  struct Parse {
    AppType app;
    std::string id;
    Kind kind;
    std::string key_or_hash = "", model = "";
    bool one_m = false;
  } parsed[] = {
      {AppType::Claude, "zqv-claude-p1--opus[1m]", Kind::Member, "p1", "opus", true},
      {AppType::Claude, "zqv-claude-p1--opus [1M] ", Kind::Member, "p1", "opus", true},
      {AppType::Claude, "zqv-claude-p1", Kind::Invalid},
      {AppType::Claude, "zqv-claude-", Kind::Invalid},
      {AppType::Claude, "zqv-claude-p1--", Kind::Invalid},
      {AppType::Claude, "zqv-claude---m", Kind::Invalid},
      {AppType::Claude, "claude-opus-4", Kind::NotRouted},
      {AppType::Claude, "zqv-p1/m", Kind::NotRouted},
      {AppType::Codex, "zqv-gpt", Kind::NotRouted},
      {AppType::Codex, "zqv-/m", Kind::Invalid},
      {AppType::Codex, "zqv-p1/", Kind::Invalid},
      {AppType::Codex, "zqv-", Kind::NotRouted},
      {AppType::Codex, "gpt-5/x", Kind::NotRouted},
      {AppType::Agy, "zqv-p1-gemini", Kind::NotRouted},
      {AppType::Agy, "zqv---m", Kind::Invalid},
      {AppType::ClaudeDesktop, "claude-fable-zqv-000042", Kind::DesktopHash, "000042"},
      {AppType::ClaudeDesktop, "claude-fable-zqv-000042[1m]", Kind::DesktopHash, "000042"},
      {AppType::ClaudeDesktop, "claude-fable-zqv-00042", Kind::Invalid},
      {AppType::ClaudeDesktop, "claude-fable-zqv-00004x", Kind::Invalid},
      {AppType::ClaudeDesktop, "claude-fable-zqv-", Kind::Invalid},
      {AppType::ClaudeDesktop, "claude-fable-zqv", Kind::NotRouted},
      {AppType::ClaudeDesktop, "claude-fable-5", Kind::NotRouted},
      {AppType::Gemini, "zqv-claude-a--b", Kind::NotRouted},
  };
  for (const Parse& c : parsed) {
    SCOPED_TRACE(c.id);
    RoutedModelId r = codex_parse_routed_model(c.app, c.id);
    EXPECT_EQ(r.kind_, c.kind);
    if (c.kind == Kind::Member) {
      EXPECT_EQ(r.key_, c.key_or_hash);
      EXPECT_EQ(r.model_, c.model);
      EXPECT_EQ(r.one_m_, c.one_m);
    }
    if (c.kind == Kind::DesktopHash) EXPECT_EQ(r.hash_, c.key_or_hash);
  }
}

// ---- Claude models

TEST(StackClaudeModels, SizeTextAndContextFigure) {
  std::pair<std::uint64_t, std::string> sizes[] = {
      {200000, "200K"}, {1000000, "1M"}, {1500000, "1500K"}, {128500, "129K"}, {128499, "128K"},
      {999, "999"},     {1000, "1K"},    {2000000, "2M"},    {1048576, "1049K"},
  };
  for (const auto& [size, text] : sizes) EXPECT_EQ(stack_context_size_text(size), text) << size;

  std::pair<std::string, std::uint64_t> figures[] = {
      {R"("+128000")", 128000}, {"128000", 128000}, {R"("128000")", 128000}, {"18446744073709551615", 18446744073709551615ULL},
      {R"("0")", 200000},       {R"("-5")", 200000}, {R"("12x")", 200000},    {R"("")", 200000},
      {R"("+")", 200000},       {"0", 200000},       {"-5", 200000},          {"1.5", 200000},
      {R"(" 128000")", 200000}, {R"("18446744073709551616")", 200000},      {"null", 200000},
  };
  for (const auto& [value, want] : figures) {
    EXPECT_EQ(claude_stack_context_tokens(json::parse(R"({"env":{"CLAUDE_CODE_MAX_CONTEXT_TOKENS":)" + value + "}}")), want)
        << value;
  }
  EXPECT_EQ(claude_stack_context_tokens(json::parse(R"({"env":"x"})")), 200000u);
  EXPECT_EQ(claude_stack_context_tokens(json::parse("[]")), 200000u);
}

TEST(StackClaudeModels, EntriesFromSettingsMergeThe1mForm) {
  auto p = settings_provider("p", R"({"env":{
      "ANTHROPIC_MODEL":"glm-4.6",
      "ANTHROPIC_DEFAULT_OPUS_MODEL":" glm-4.6 [1M]","ANTHROPIC_DEFAULT_OPUS_MODEL_NAME":"GLM",
      "ANTHROPIC_DEFAULT_SONNET_MODEL":"kimi","ANTHROPIC_DEFAULT_SONNET_MODEL_NAME":5,
      "ANTHROPIC_DEFAULT_HAIKU_MODEL":"  ",
      "ANTHROPIC_DEFAULT_FABLE_MODEL":7,
      "CLAUDE_CODE_MAX_CONTEXT_TOKENS":"+128000"}})");
  p.name_ = "Zhipu";
  auto entries = claude_stack_entries("k", p);
  ASSERT_EQ(entries.size(), 2u);
  // the plain model came first; its "[1m]" form upgrades the entry and brings the display name
  EXPECT_EQ(entries[0], (ClaudeStackEntry{"zqv-claude-k--glm-4.6[1m]", " glm-4.6 [1M]", "GLM", "GLM（Zhipu）",
                                          "Zhipu · glm-4.6 · 1M", 128000, true}));
  EXPECT_EQ(entries[1], (ClaudeStackEntry{"zqv-claude-k--kimi", "kimi", "kimi", "kimi（Zhipu）", "Zhipu · kimi · 128K",
                                          128000, false}));

  EXPECT_EQ(json::to_compact(json::value(claude_model_picker_options(entries))),
            R"([{"model":"zqv-claude-k--glm-4.6[1m]","label":"GLM（Zhipu）","description":"Zhipu · glm-4.6 · 1M"},)"
            R"({"model":"zqv-claude-k--kimi","label":"kimi（Zhipu）","description":"Zhipu · kimi · 128K"}])");

  // a blank provider name leaves the description to the model and the size
  p.name_ = "  ";
  EXPECT_EQ(claude_stack_entries("k", p)[1].description_, "kimi · 128K");
  EXPECT_TRUE(claude_stack_entries("k", settings_provider("q", R"({"env":[]})")).empty());
}

TEST(StackClaudeModels, StackModelsOfTheMetaComeFirst) {
  auto p = settings_provider("p", R"({"env":{"ANTHROPIC_MODEL":"ignored"}})");
  p.meta_.emplace();
  p.meta_->stack_models_ = std::vector<model::ClaudeStackModel>{
      {" m1 [1M] ", std::string(" "), false},   // suffix in the text, blank display name dropped
      {"m2", std::string(" Two "), true},        // the flag adds the suffix
      {"m1", std::string("late"), false},        // same base: only fills the missing display name
      {" [1m]", std::nullopt, false},            // empty base: ignored
  };
  auto entries = claude_stack_entries("k", p);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id_, "zqv-claude-k--m1[1m]");
  EXPECT_EQ(entries[0].model_, "m1[1m]");
  EXPECT_EQ(entries[0].label_, "late");
  EXPECT_EQ(entries[1].id_, "zqv-claude-k--m2[1m]");
  EXPECT_EQ(entries[1].label_, "Two");
  EXPECT_EQ(entries[1].context_tokens_, 200000u);
  // an empty list in the meta still wins over the settings
  p.meta_->stack_models_->clear();
  EXPECT_TRUE(claude_stack_entries("k", p).empty());
}

// ---- Claude Desktop routes

TEST(StackClaudeDesktop, MemberRoutes) {
  auto p = desktop_provider("p", {{"claude-opus-4", {"glm-4.6", std::nullopt, true}},
                                  {"glm", {"glm-4.6", std::nullopt, false}},
                                  {"kimi", {"kimi-k2", "Kimi", std::nullopt}}});
  auto routes = claude_desktop_stack_routes("a", p);
  ASSERT_EQ(routes.size(), 2u);
  // routes with one upstream model merge into one entry, their 1M flags OR-ed
  EXPECT_EQ(routes[0], (ClaudeDesktopStackRoute{"claude-fable-zqv-304079", "glm-4.6", "Name p / glm-4.6", "Name p", true}));
  EXPECT_EQ(routes[1], (ClaudeDesktopStackRoute{"claude-fable-zqv-014556", "kimi-k2", "Name p / Kimi", "Name p", false}));
  // a provider without usable routes publishes nothing
  EXPECT_TRUE(claude_desktop_stack_routes("a", desktop_provider("q", {})).empty());
  EXPECT_TRUE(claude_desktop_stack_routes("a", desktop_provider("q", {{"k", {" ", std::nullopt, std::nullopt}}})).empty());
}

TEST(StackClaudeDesktop, PublishedRoutesSkipTheDefaultAndRepeatedIds) {
  auto member = [](std::string key, std::vector<std::string> models, bool is_default = false) {
    std::map<std::string, model::ClaudeDesktopModelRoute> routes;
    for (const auto& m : models) routes["r-" + m] = {m, std::nullopt, std::nullopt};
    StackMemberView v;
    v.key_ = key;
    v.provider_ = desktop_provider("p" + key, std::move(routes));
    v.is_default_ = is_default;
    return v;
  };
  LogCapture logs;
  // keys k56 and k3800 give the same id for glm-4.6
  auto out = claude_desktop_published_stack_routes(
      {member("r", {"x"}, true), member("k56", {"glm-4.6", "m2"}), member("k3800", {"glm-4.6", "m3"})});
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"claude-fable-zqv-718098", claude_desktop_stack_model_id("k56", "m2"),
                                                   claude_desktop_stack_model_id("k3800", "m3")}));
  EXPECT_EQ(out[0].provider_name_, "Name pk56");
  EXPECT_EQ(logs.warnings(), std::vector<std::string>{
                                 "Claude Desktop 聚合模型 glm-4.6 的 id claude-fable-zqv-718098 与前面的模型重复，不发布"});
}

// ---- Antigravity route issues

TEST(StackAgy, RouteIssues) {
  auto official = agy_provider("o", "genai");
  official.meta_.emplace();
  official.meta_->provider_type_ = "google-official";
  struct Case {
    const char* name;
    model::Provider provider;
    std::optional<std::string> default_wire;
    std::optional<std::string> issue;
  } cases[] = {
      {"usable", agy_provider("a", "genai"), std::string("genai"), std::nullopt},
      {"default unknown", agy_provider("a", "openai"), std::nullopt, std::nullopt},
      {"official", official, std::nullopt, std::string("cannotRoute")},
      {"no key", settings_provider("a", R"({"env":{"GEMINI_API_KEY":" "},"gateway":{"models":["m"]}})"), std::nullopt,
       std::string("cannotRoute")},
      {"custom CA", settings_provider("a", R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"caCertPath":"/ca","models":["m"]}})"),
       std::nullopt, std::string("cannotRoute")},
      {"other protocol", agy_provider("a", "openai"), std::string("genai"), std::string("wireProtocol")},
      {"no gateway", agy_provider("a", std::nullopt), std::string("genai"), std::string("wireProtocol")},
      {"no models", agy_provider("a", "genai", "[]"), std::string("genai"), std::string("noModels")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agy_route_issue(c.provider, c.default_wire), c.issue);
    auto ids = stack_member_model_ids(AppType::Agy, "k", c.provider, false, c.default_wire);
    EXPECT_EQ(ids.empty(), c.issue.has_value());
  }
  EXPECT_EQ(stack_member_model_ids(AppType::Agy, "k", agy_provider("a", "genai", R"(["m1","m2"])"), false, std::nullopt),
            (std::vector<std::string>{"zqv-k--m1", "zqv-k--m2"}));
}

// ---- members against a database

class StackMembersTest : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void save(AppType app, const model::Provider& p) { database::ProviderTable(db).save_provider(app, p); }
};

TEST_F(StackMembersTest, CollectsInMemberOrder) {
  save(AppType::ClaudeDesktop, desktop_provider("route", {{"glm", {"glm-4.6", std::nullopt, std::nullopt}}}));
  save(AppType::ClaudeDesktop, desktop_provider("m1", {{"glm", {"glm-4.6", std::nullopt, std::nullopt}}}));
  save(AppType::ClaudeDesktop, desktop_provider("m2", {{"kimi", {"kimi-k2", std::nullopt, std::nullopt}}}));
  save(AppType::ClaudeDesktop, desktop_provider("nokey", {{"kimi", {"kimi-k2", std::nullopt, std::nullopt}}}));
  save(AppType::ClaudeDesktop, desktop_provider("bad", {{"kimi", {"kimi-k2", std::nullopt, std::nullopt}}}));
  {
    auto conn = db.lock_conn();
    database::exec(conn, "UPDATE providers SET settings_config = '{broken' WHERE id = 'bad'");
  }
  StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"m2", "route", "nokey", "gone", "bad", "m1"};
  stack.keys_ = {{"a", "m1"}, {"b", "m2"}, {"r", "route"}, {"g", "gone"}, {"x", "bad"}};

  LogCapture logs;
  auto members = collect_stack_members(db, AppType::ClaudeDesktop, stack, std::string("route"));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].provider_.id_, "m2");
  EXPECT_EQ(members[0].key_, "b");
  EXPECT_EQ(members[0].model_ids_, std::vector<std::string>{claude_desktop_stack_model_id("b", "kimi-k2")});
  EXPECT_EQ(members[1].provider_.id_, "route");
  EXPECT_TRUE(members[1].is_default_);
  EXPECT_TRUE(members[1].model_ids_.empty());
  EXPECT_EQ(members[2].provider_.id_, "m1");
  EXPECT_FALSE(members[2].is_default_);
  EXPECT_FALSE(members[2].route_issue_);
  auto warnings = logs.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "claude-desktop 的 Stack 模型成员 nokey 没有登记 key，跳过");
  EXPECT_TRUE(warnings[1].starts_with("claude-desktop 的 Stack 成员 bad 读不出来，跳过: ")) << warnings[1];

  // the route view drops the default member that publishes nothing
  auto routed = resolve_stack_route(db, AppType::ClaudeDesktop, stack, std::string("route"));
  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[1].provider_.id_, "m1");
  // nothing to resolve: stack off, no members, or an application without stack mode
  StackState off = stack;
  off.enabled_ = false;
  EXPECT_TRUE(resolve_stack_route(db, AppType::ClaudeDesktop, off, std::nullopt).empty());
  StackState empty = stack;
  empty.members_.clear();
  EXPECT_TRUE(resolve_stack_route(db, AppType::ClaudeDesktop, empty, std::nullopt).empty());
  EXPECT_TRUE(resolve_stack_route(db, AppType::Gemini, stack, std::nullopt).empty());
}

TEST_F(StackMembersTest, DatabaseErrorEndsTheCall) {
  {
    auto conn = db.lock_conn();
    database::exec(conn, "DROP TABLE providers");
  }
  StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"m1"};
  stack.keys_ = {{"a", "m1"}};
  EXPECT_THROW(collect_stack_members(db, AppType::ClaudeDesktop, stack, std::nullopt), AppError);
  // also the load of the Antigravity default member
  EXPECT_THROW(collect_stack_members(db, AppType::Agy, StackState{}, std::string("d")), AppError);
}

// Only Claude publishes the default member's models; every member of each application publishes its own.
TEST_F(StackMembersTest, DefaultMemberPublishingPerApplication) {
  struct Case {
    AppType app;
    model::Provider provider;  // saved as "route" and as "m"
    std::string member_id;     // the id "m" publishes under key "k"
  } cases[] = {
      {AppType::Claude, settings_provider("", R"({"env":{"ANTHROPIC_MODEL":"glm"}})"), "zqv-claude-k--glm"},
      {AppType::ClaudeDesktop, desktop_provider("", {{"glm", {"glm", std::nullopt, std::nullopt}}}),
       claude_desktop_stack_model_id("k", "glm")},
      {AppType::Codex, settings_provider("", R"({"auth":{},"config":"model = \"glm\""})"), "zqv-k/glm"},
      {AppType::Agy, agy_provider("", "genai", R"(["glm"])"), "zqv-k--glm"},
  };
  StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"route", "m"};
  stack.keys_ = {{"r", "route"}, {"k", "m"}};
  for (Case& c : cases) {
    const std::string id(model::as_str(c.app));
    SCOPED_TRACE(id);
    for (const char* pid : {"route", "m"}) {
      c.provider.id_ = pid;
      save(c.app, c.provider);
    }
    auto members = collect_stack_members(db, c.app, stack, std::string("route"));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].model_ids_.empty(), c.app != AppType::Claude);
    EXPECT_EQ(members[1].model_ids_, std::vector<std::string>{c.member_id});
    EXPECT_EQ(resolve_stack_route(db, c.app, stack, std::string("route")).size(), c.app == AppType::Claude ? 2u : 1u);
  }
}

TEST_F(StackMembersTest, AgyMemberOnAnotherProtocolPublishesNothing) {
  save(AppType::Agy, agy_provider("route", "openai"));
  save(AppType::Agy, agy_provider("same", "openai"));
  save(AppType::Agy, agy_provider("other", "genai"));
  StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"route", "same", "other"};
  stack.keys_ = {{"r", "route"}, {"s", "same"}, {"o", "other"}};
  auto members = collect_stack_members(db, AppType::Agy, stack, std::string("route"));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_FALSE(members[0].route_issue_);  // the default member is not checked
  EXPECT_EQ(members[1].model_ids_, std::vector<std::string>{"zqv-s--m1"});
  EXPECT_EQ(members[2].route_issue_, "wireProtocol");
  EXPECT_TRUE(members[2].model_ids_.empty());
  // a default member that is gone leaves the protocol unknown
  auto without_default = collect_stack_members(db, AppType::Agy, stack, std::string("gone"));
  EXPECT_FALSE(without_default[2].route_issue_);
}

TEST(StackActive, FollowsModeAndStackFlag) {
  vellmar::testing::TempHome home;
  const std::filesystem::path file = home / ".vellmar" / "live-state.json";
  vellmar::testing::write_file(file, R"({"apps":{
      "codex":{"mode":"proxy","stack":{"enabled":true}},
      "agy":{"mode":"direct","stack":{"enabled":true}},
      "claude":{"mode":"proxy","stack":{"enabled":false}},
      "gemini":{"mode":"proxy","stack":{"enabled":true}}}})");
  EXPECT_TRUE(is_stack_active(AppType::Codex));
  EXPECT_FALSE(is_stack_active(AppType::Agy));
  EXPECT_FALSE(is_stack_active(AppType::Claude));
  EXPECT_FALSE(is_stack_active(AppType::Gemini));  // no stack capability
  EXPECT_FALSE(is_stack_active(AppType::ClaudeDesktop));

  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // cannot be read
  LogCapture logs;
  EXPECT_FALSE(is_stack_active(AppType::Codex));
  ASSERT_EQ(logs.warnings().size(), 1u);
  EXPECT_TRUE(logs.warnings()[0].starts_with("读取 codex 的 Stack 模式失败，按不在处理: ")) << logs.warnings()[0];
}

// ---- keys and joining

TEST(StackKeys, Slug) {
  std::pair<std::string, std::string> cases[] = {
      {"My Provider (EU)", "my-provider-eu"},
      {"--Ab__c--", "ab-c"},
      {"中文 Relay 2", "relay-2"},
      {"智谱", ""},
      {"", ""},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvw xyz", "abcdefghijklmnopqrstuvw"},  // cut at the 24th character, a "-"
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stack_key_slug(in), want) << in;
}

TEST(StackKeys, AssignAndAdd) {
  auto provider = [](std::string id, std::string name, std::optional<std::string> icon = std::nullopt) {
    model::Provider p;
    p.id_ = std::move(id);
    p.name_ = std::move(name);
    p.icon_ = std::move(icon);
    p.settings_config_ = json::parse(R"({"env":{}})");
    return p;
  };
  StackState stack;
  EXPECT_EQ(assign_stack_key(stack, provider("p1", "Relay")), "relay");
  EXPECT_EQ(assign_stack_key(stack, provider("p2", "Relay")), "relay-2");
  EXPECT_EQ(assign_stack_key(stack, provider("p3", "relay!")), "relay-3");
  EXPECT_EQ(assign_stack_key(stack, provider("p1", "Renamed")), "relay");  // a provider keeps its key
  EXPECT_EQ(assign_stack_key(stack, provider("p4", "x", "OpenAI")), "openai");  // the icon comes first
  EXPECT_EQ(assign_stack_key(stack, provider("Ab-Cd_Efgh", "（）", "data:image/png;base64,AAAA")), "pab-cd-");
  EXPECT_EQ(assign_stack_key(stack, provider("中", "智谱")), "p");
  EXPECT_EQ(stack.keys_.size(), 6u);
  EXPECT_EQ(stack.keys_.at("relay-2"), "p2");

  StackState added;
  add_stack_member(AppType::Claude, added, provider("a", "A"));
  add_stack_member(AppType::Claude, added, provider("a", "A"));
  auto official = provider("o", "Official");
  official.category_ = "official";
  add_stack_member(AppType::Claude, added, official);  // refused: nothing changes
  EXPECT_EQ(added.members_, std::vector<std::string>{"a"});
  EXPECT_EQ(added.keys_, (std::map<std::string, std::string>{{"a", "a"}}));
}

TEST(StackKeys, JoinRefusal) {
  const std::string official = "官方账号不能加入聚合 (An official account cannot join the aggregation)";
  auto with = [](model::Provider p, auto change) {
    change(p);
    return p;
  };
  auto set_official = [](model::Provider& p) { p.category_ = "official"; };
  auto bind_codex_login = [](model::Provider& p) {
    p.meta_.emplace();
    p.meta_->auth_binding_ = model::AuthBinding{model::AuthBindingSource::ManagedAccount, "codex_oauth", "acct"};
  };
  auto codex = settings_provider("c", R"({"auth":{},"config":"model = \"gpt\""})");
  auto desktop = desktop_provider("d", {{"glm", {"glm-4.6", std::nullopt, std::nullopt}}});
  desktop.settings_config_ = json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"https://x","ANTHROPIC_AUTH_TOKEN":"t"}})");
  struct Case {
    const char* name;
    AppType app;
    model::Provider provider;
    std::optional<std::string> refusal;
  } cases[] = {
      {"claude", AppType::Claude, settings_provider("a", "{}"), std::nullopt},
      {"claude official", AppType::Claude, with(settings_provider("a", "{}"), set_official), official},
      {"codex", AppType::Codex, codex, std::nullopt},
      {"codex official", AppType::Codex, with(codex, set_official), official},
      {"codex on the official login", AppType::Codex, with(settings_provider("c", R"({"auth":{}})"), bind_codex_login),
       official},
      {"codex with its own key keeps its login binding out", AppType::Codex,
       with(settings_provider("c", R"({"auth":{"OPENAI_API_KEY":"sk"},"config":"model_provider = \"relay\"\n[model_providers.relay]\nbase_url = \"https://relay.example/v1\""})"),
            bind_codex_login),
       std::nullopt},
      {"codex broken config", AppType::Codex, settings_provider("Relay", R"({"auth":{},"config":"model = "})"),
       std::string("「Name Relay」的配置有问题，不能加入聚合 (The configuration of \"Name Relay\" is invalid, so it cannot "
                   "join the aggregation): ")},
      {"codex selecting a provider without its table", AppType::Codex,
       settings_provider("Relay", R"({"auth":{},"config":"model_provider = \"relay\""})"),
       std::string("「Name Relay」的配置有问题，不能加入聚合 (The configuration of \"Name Relay\" is invalid, so it cannot "
                   "join the aggregation): ")},
      {"agy", AppType::Agy, agy_provider("g", "genai"), std::nullopt},
      {"agy official", AppType::Agy,
       with(agy_provider("g", "genai"), [](model::Provider& p) { p.meta_.emplace().provider_type_ = "google-official"; }),
       official},
      {"agy without key", AppType::Agy, settings_provider("g", R"({"env":{}})"),
       std::string("「Name g」只能直连（没有 API Key 或用了自定义 CA 证书），不能加入聚合 (\"Name g\" can only connect directly — it "
                   "has no API key or uses a custom CA certificate — and cannot join the aggregation)")},
      {"desktop", AppType::ClaudeDesktop, desktop, std::nullopt},
      {"desktop official", AppType::ClaudeDesktop, with(desktop, set_official), official},
      {"desktop without token", AppType::ClaudeDesktop,
       with(desktop, [](model::Provider& p) { p.settings_config_ = json::parse(R"({"env":{"ANTHROPIC_BASE_URL":"u"}})"); }),
       std::string("Claude Desktop 直连供应商缺少 ANTHROPIC_AUTH_TOKEN（Bearer Token） (Claude Desktop direct provider is missing "
                   "ANTHROPIC_AUTH_TOKEN (Bearer Token))")},
      {"desktop without routes", AppType::ClaudeDesktop, with(desktop, [](model::Provider& p) { p.meta_.reset(); }),
       std::string("Claude Desktop 本地路由模式缺少模型路由映射 (Claude Desktop proxy mode is missing model route mappings)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = stack_join_refusal(c.app, c.provider);
    if (c.refusal && got && c.refusal->ends_with(": ")) {
      EXPECT_TRUE(got->starts_with(*c.refusal)) << *got;  // the TOML reader's message follows
      EXPECT_GT(got->size(), c.refusal->size());
    } else {
      EXPECT_EQ(got, c.refusal);
    }
  }
}

}  // namespace
}  // namespace vellmar::mode
