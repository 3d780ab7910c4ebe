// The controller's lookups, guards and the start-up list.
#include <gtest/gtest.h>

#include "core/error.h"
#include "mode/controller.h"
#include "mode/current.h"
#include "mode_fixture.h"
#include "support/helpers.h"

namespace vellmar::mode {
namespace {

using model::AppType;

class Controller : public testing::ModeFixture {};

TEST_F(Controller, RouteAndEffectiveProviders) {
  save(AppType::Claude, provider("cur", "Current"));
  save(AppType::Claude, provider("route", "Route"));
  database::ProviderTable(db).set_current_provider(AppType::Claude, "cur");
  write_apps(R"({
    "claude": {"mode": "proxy", "attached": true, "proxy_route": "gone", "contract": {"version": 1, "key": "k"}},
    "codex": {"mode": "proxy", "attached": false, "proxy_route": "x"}
  })");

  // The route provider was deleted: none, and the effective provider falls back to the current one.
  EXPECT_FALSE(current_route_provider(db, AppType::Claude));
  EffectiveTarget t = effective_provider(db, AppType::Claude, current_mode_for_app(AppType::Claude));
  EXPECT_TRUE(t.attached_);
  ASSERT_TRUE(t.provider_);
  EXPECT_EQ(t.provider_->id_, "cur");
  ASSERT_TRUE(t.contract_);
  EXPECT_EQ(t.contract_->key_, "k");

  ModeState attached{Mode::Proxy, true, "route", std::nullopt};
  EXPECT_EQ(effective_provider(db, AppType::Claude, attached).provider_->id_, "route");
  ModeState detached{Mode::Proxy, false, "route", Contract{1, "k", {}}};
  EffectiveTarget d = effective_provider(db, AppType::Claude, detached);
  EXPECT_FALSE(d.attached_);
  EXPECT_EQ(d.provider_->id_, "cur");
  EXPECT_FALSE(d.contract_);

  // Detached with a route: no route provider.
  save(AppType::Codex, provider("x"));
  EXPECT_FALSE(current_route_provider(db, AppType::Codex));
  write_apps(R"({"claude": {"mode": "proxy", "attached": true, "proxy_route": "route"}})");
  auto route = current_route_provider(db, AppType::Claude);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->provider_.id_, "route");

  // A current id in the settings whose provider is gone answers none, not an error.
  database::ProviderTable(db).delete_provider(AppType::Claude, "cur");
  EXPECT_FALSE(load_current_provider(db, AppType::Claude));
  EXPECT_FALSE(load_optional_app_provider(std::nullopt, db, AppType::Claude));
  EXPECT_EQ(load_optional_app_provider("route", db, AppType::Claude)->name_, "Route");

  EXPECT_TRUE(routes_to(attached, "route"));
  EXPECT_FALSE(routes_to(attached, "rout"));
  EXPECT_FALSE(routes_to(ModeState{Mode::Direct, false, "route", std::nullopt}, "route"));
}

TEST_F(Controller, ModeKindsAndLabels) {
  EXPECT_EQ(mode_kind(ModeState{}), AppModeKind::Direct);
  EXPECT_EQ(mode_label(ModeState{}, true), "直连");
  EXPECT_EQ(mode_kind(ModeState{Mode::Proxy, false, {}, {}}), AppModeKind::RoutedDetached);
  EXPECT_EQ(mode_label(ModeState{Mode::Proxy, true, {}, {}}, false), "路由");
  EXPECT_EQ(mode_label(ModeState{Mode::Proxy, true, {}, {}}, true), "聚合");
  EXPECT_EQ(routable_apps_takeover_first(), (std::vector<AppType>{AppType::Claude, AppType::Codex, AppType::Gemini,
                                                                  AppType::GrokBuild, AppType::Agy,
                                                                  AppType::ClaudeDesktop}));
}

TEST(ControllerGuards, ParseLocalRoutingApp) {
  EXPECT_EQ(parse_local_routing_app(" Claude-Desktop "), AppType::ClaudeDesktop);
  EXPECT_EQ(parse_local_routing_app("antigravity"), AppType::Agy);
  EXPECT_EQ(error_display([] { parse_local_routing_app("opencode"); }), "opencode 不支持本地路由");
  EXPECT_EQ(error_display([] { parse_local_routing_app("nope"); }).rfind("无效的应用类型: 不支持的应用标识: 'nope'", 0), 0u);
  EXPECT_EQ(error_display([] { ensure_local_routing_supported(AppType::Pi); }), "pi 不支持本地路由");
}

TEST(ControllerGuards, OfficialProviderBlockedMessage) {
  auto make = [](std::string id, std::optional<std::string> category, std::string_view settings,
                 std::optional<std::string> meta_type = std::nullopt) {
    model::Provider p;
    p.id_ = std::move(id);
    p.name_ = "P";
    p.category_ = std::move(category);
    p.settings_config_ = json::parse(settings);
    if (meta_type) {
      p.meta_.emplace();
      p.meta_->provider_type_ = meta_type;
    }
    return p;
  };
  struct Case {
    AppType app;
    model::Provider provider;
    bool blocked;
  } cases[] = {
      {AppType::Claude, make("c", "official", "{}"), true},
      {AppType::Claude, make("c", "custom", "{}"), false},
      {AppType::Gemini, make("g", "official", "{}"), true},
      // The official Codex login may be routed; an official provider with its own key may not.
      {AppType::Codex, make("codex-official", "official", R"({"auth": {}})"), false},
      {AppType::Codex, make("o", "official", R"({"auth": {}, "config": ""})"), false},
      {AppType::Codex, make("o", "official", R"({"auth": {"OPENAI_API_KEY": "sk-1"}})"), true},
      {AppType::Codex, make("o", "official", R"({"auth": {}, "config": "model_provider = \"relay\""})"), true},
      {AppType::Codex, make("t", std::nullopt, R"({"auth": {}})"), false},
      {AppType::Agy, make("a", std::nullopt, "{}", "google-official"), true},
      {AppType::Agy, make("a", "official", "{}"), true},
      {AppType::Agy, make("a", "custom", "{}"), false},
  };
  for (const Case& c : cases) {
    auto msg = official_provider_blocked_message(c.app, c.provider);
    EXPECT_EQ(msg.has_value(), c.blocked) << model::as_str(c.app) << " " << c.provider.id_ << " "
                                          << json::to_compact(c.provider.settings_config_);
    if (msg) EXPECT_EQ(*msg, "代理模式下不能切换到官方供应商 (Cannot switch to an official provider in proxy mode)");
  }
}

TEST(ControllerGuards, SettingsCarryProxyPlaceholder) {
  const std::string grok =
      "[models]\ndefault = \"m\"\n[model.m]\nmodel = \"grok\"\nbase_url = \"http://x/\"\nname = \"M\"\n"
      "api_backend = \"openai\"\ncontext_window = 1000\napi_key = \"PROXY_MANAGED\"\n";
  struct Case {
    AppType app;
    json::value settings;
    bool carries;
  } cases[] = {
      {AppType::Claude, J(R"({"env": {"ANTHROPIC_AUTH_TOKEN": "PROXY_MANAGED"}})"), true},
      {AppType::Claude, J(R"({"env": {"OPENAI_API_KEY": "PROXY_MANAGED"}})"), true},
      {AppType::Claude, J(R"({"env": {"ANTHROPIC_API_KEY": "PROXY_MANAGED "}})"), false},
      {AppType::Claude, J(R"({"env": {"GEMINI_API_KEY": "PROXY_MANAGED"}})"), false},
      {AppType::Claude, J(R"({"env": {"ANTHROPIC_API_KEY": 1}})"), false},
      {AppType::Gemini, J(R"({"env": {"GEMINI_API_KEY": "PROXY_MANAGED"}})"), true},
      {AppType::Agy, J(R"({"env": {"GEMINI_API_KEY": "PROXY_MANAGED"}})"), true},
      {AppType::Codex, J(R"({"auth": {"OPENAI_API_KEY": "PROXY_MANAGED"}})"), true},
      {AppType::Codex,
       json::value(json::object{{"config", "model_provider = \"r\"\n[model_providers.r]\n"
                                           "experimental_bearer_token = \" PROXY_MANAGED \"\n"}}),
       true},
      {AppType::Codex, json::value(json::object{{"config", "model_provider = \"zq-varnel-official\"\n"}}), true},
      {AppType::Codex, json::value(json::object{{"config", "model_provider = \"other\"\n"}}), false},
      {AppType::Codex, json::value(json::object{{"config", "not toml ["}}), false},
      {AppType::GrokBuild, json::value(json::object{{"config", grok}}), true},
      {AppType::GrokBuild, json::value(json::object{{"config", "[models]\ndefault = \"m\"\n"}}), false},
      {AppType::OpenCode, J(R"({"env": {"ANTHROPIC_AUTH_TOKEN": "PROXY_MANAGED"}})"), false},
      {AppType::Claude, J(R"("PROXY_MANAGED")"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settings_carry_proxy_placeholder(c.app, c.settings), c.carries)
        << model::as_str(c.app) << " " << json::to_compact(c.settings);
}

TEST(ControllerGuards, SameGatewayIdentity) {
  model::Provider openai, genai, plain;
  openai.settings_config_ = J(R"({"gateway": {"wireProtocol": "openai"}})");
  genai.settings_config_ = J(R"({"gateway": {"wireProtocol": "genai"}})");
  plain.settings_config_ = J("{}");
  EXPECT_TRUE(same_gateway_identity(AppType::Claude, openai, genai));
  EXPECT_FALSE(same_gateway_identity(AppType::Agy, openai, genai));
  EXPECT_TRUE(same_gateway_identity(AppType::Agy, genai, plain));  // genai is the default
}

TEST(ControllerStartup, AttachFailuresDrainOnceAndSnapshotKeeps) {
  drain_startup_attach_failures();
  push_startup_attach_failure({"claude", true, "boom"});
  push_startup_attach_failure({"codex", false, "x"});
  EXPECT_EQ(startup_attach_failures_snapshot().size(), 2u);
  auto first = drain_startup_attach_failures();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(json::to_compact(boost::json::value_from(first[0])), R"({"appType":"claude","stack":true,"error":"boom"})");
  EXPECT_TRUE(drain_startup_attach_failures().empty());

  EXPECT_EQ(to_compact_json_string(std::nullopt), "null");
  EXPECT_EQ(to_compact_json_string("a\"b\n"), R"("a\"b\n")");
}

TEST(ControllerStartup, FollowupProbeOnlyForCodexAndGrokBuild) {
  struct Probe : LoopbackProbe {
    std::vector<std::pair<AppType, bool>> started;
    void start(AppType app, bool entering) override { started.emplace_back(app, entering); }
  } probe;
  for (AppType app : model::all_app_types) spawn_mode_followup_task(&probe, app, true);
  spawn_mode_followup_task(nullptr, AppType::Codex, false);
  EXPECT_EQ(probe.started,
            (std::vector<std::pair<AppType, bool>>{{AppType::Codex, true}, {AppType::GrokBuild, true}}));
}

}  // namespace
}  // namespace vellmar::mode
