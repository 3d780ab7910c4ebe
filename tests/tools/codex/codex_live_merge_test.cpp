#include "tools/codex/codex_live_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "formats/live_patch_error.h"
#include "formats/toml_edit.h"
#include "mode/operation.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using formats::TomlValue;
using Route = CodexLiveRoute::Kind;
namespace sfs = std::filesystem;

const sfs::path kConfigPath = "/home/u/.codex/config.toml";

formats::TomlTable merge_table(std::string_view text) { return formats::TomlDocument::parse(text).root(); }

CodexLivePlan route_plan(Route kind, std::function<void(CodexLivePlan&)> more = {}) {
  CodexLivePlan plan;
  plan.route.kind = kind;
  if (more) more(plan);
  return plan;
}

CodexLivePlan custom_plan(std::string_view table, std::function<void(CodexLivePlan&)> more = {}) {
  return route_plan(Route::Custom, [&](CodexLivePlan& p) {
    p.route.table = merge_table(table);
    if (more) more(p);
  });
}

std::string merged(const CodexLivePlan& plan, std::string_view live, const sfs::path& path = kConfigPath) {
  return render_codex_live_plan(plan, path, std::string(live));
}

formats::LivePatchError merge_error(const CodexLivePlan& plan, std::string_view live) {
  try {
    merged(plan, live);
  } catch (const formats::LivePatchError& e) {
    return e;
  }
  ADD_FAILURE() << "no LivePatchError";
  return formats::LivePatchError::changed_during_write("none");
}

TEST(CodexLiveMerge, Merges) {
  struct Case {
    const char* name;
    CodexLivePlan plan;
    const char* live;
    const char* expected;
  } cases[] = {
      {"a replaced value keeps its comment, every other byte stays",
       route_plan(Route::Unset, [](auto& p) { p.model_entries = {{"model", TomlValue::string("b")}}; }),
       "# mine\r\nmodel = \"a\" # mine\r\napproval_policy   = 'never'\r\n\r\n[mcp_servers.x] # s\r\ncommand = \"y\"\r\n",
       "# mine\r\nmodel = \"b\" # mine\r\napproval_policy   = 'never'\r\n\r\n[mcp_servers.x] # s\r\ncommand = \"y\"\r\n"},
      {"stale provider keys go; the new provider's keys are set",
       custom_plan("name = \"p\"\nbase_url = \"https://p\"\n",
                   [](auto& p) {
                     p.model_entries = {{"review_model", TomlValue::string("r")}};
                     p.optional_entries = {{"web_search", TomlValue::string("live")}};
                   }),
       "model = \"old\"\nwire_api = \"chat\"\ndisable_response_storage = true\nexperimental_bearer_token = \"sk\"\n"
       "model_provider = \"x\" # route\nmodel_catalog_json = \"/mine.json\"\n\n[tui]\nnotifications = true\n",
       "model_provider = \"custom\" # route\nreview_model = \"r\"\nweb_search = \"live\"\n\n[tui]\nnotifications = true\n\n"
       "[model_providers.custom]\nname = \"p\"\nbase_url = \"https://p\"\n"},
      {"a user's openai entry moves to the next free name",
       custom_plan("name = \"p\"\n"),
       "model_provider = \"openai\"\n\n# my gateway\n[model_providers.openai]\nname = \"mine\"\nbase_url = \"https://mine\"\n\n"
       "[model_providers.zq-varnel]\nname = \"other\"\n",
       "model_provider = \"custom\"\n\n# my gateway\n[model_providers.zq-varnel-2]\nname = \"mine\"\nbase_url = \"https://mine\"\n\n"
       "[model_providers.zq-varnel]\nname = \"other\"\n\n[model_providers.custom]\nname = \"p\"\n"},
      {"proxy-managed, legacy and stale entries go; a profile's entry stays; custom follows the official route",
       route_plan(Route::Official,
                  [](auto& p) {
                    p.route.url = "http://127.0.0.1:2/v1";
                    p.stale_entries = {{"old", "https://old"}};
                  }),
       "[profiles.work]\nmodel_provider = \"pinned\"\n\n[model_providers.openai]\nexperimental_bearer_token = \"PROXY_MANAGED\"\n\n"
       "[model_providers.zq-varnel-official]\nname = \"x\"\n\n[model_providers.pinned]\nexperimental_bearer_token = \"PROXY_MANAGED\"\n\n"
       "[model_providers.old]\nbase_url = \" https://old \"\n\n[model_providers.mine]\nbase_url = \"https://old\"\n\n"
       "# ours\n[model_providers.custom]\nname = \"Custom\"\nbase_url = \"http://127.0.0.1:1/v1\"\n"
       "experimental_bearer_token = \"PROXY_MANAGED\"\n",
       "[profiles.work]\nmodel_provider = \"pinned\"\n\n[model_providers.pinned]\nexperimental_bearer_token = \"PROXY_MANAGED\"\n\n"
       "[model_providers.mine]\nbase_url = \"https://old\"\n\n# ours\n[model_providers.custom]\nname = \"custom\"\n"
       "base_url = \"http://127.0.0.1:2/v1\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"PROXY_MANAGED\"\n"},
      {"the official route creates no model_providers", route_plan(Route::Official, [](auto& p) { p.route.url = "http://x"; }),
       "model_provider = \"custom\"\n[tui]\n", "[tui]\n"},
      {"an inline model_providers stays inline",
       custom_plan("name = \"p\"\nbase_url = \"https://p\"\n"),
       "model_providers = { custom = { name = \"old\" }, mine = { name = \"m\" } } # keep\nmodel_provider = \"custom\"\n",
       "model_providers = { custom = { name = \"p\", base_url = \"https://p\" }, mine = { name = \"m\" } } # keep\n"
       "model_provider = \"custom\"\n"},
      {"an inline custom entry stays inline",
       custom_plan("name = \"p\"\n"),
       "[model_providers]\ncustom = { name = \"old\" } # c\nmine = { name = \"m\" }\n",
       "model_provider = \"custom\"\n[model_providers]\ncustom = { name = \"p\" } # c\nmine = { name = \"m\" }\n"},
      {"values of the previous provider go unless the user changed them",
       route_plan(Route::Unset,
                  [](auto& p) {
                    p.previous_entries = {{"web_search", TomlValue::string("live")},
                                          {"model_verbosity", TomlValue::string("low")}};
                  }),
       "web_search = \"live\" # was ours\nmodel_verbosity = \"high\"\n", "model_verbosity = \"high\"\n"},
      {"an emptied agents table stays; a missing memories table is made",
       route_plan(Route::Unset,
                  [](auto& p) { p.nested_entries = {{{"memories", "extract_model"}, TomlValue::string("e")}}; }),
       "[agents]\ndefault_subagent_model = \"x\"\n", "[agents]\n\n[memories]\nextract_model = \"e\"\n"},
      {"a nested value keeps its comment", route_plan(Route::Unset, [](auto& p) {
         p.nested_entries = {{{"agents", "default_subagent_model"}, TomlValue::string("n")}};
       }),
       "agents = { default_subagent_model = \"o\" }\n", "agents = { default_subagent_model = \"n\" }\n"},
      {"a base URL without custom entry sets openai_base_url and points custom at it",
       route_plan(Route::BaseUrl, [](auto& p) { p.route.url = "http://127.0.0.1:9"; }),
       "openai_base_url = \"old\" # proxy\nmodel_provider = \"custom\"\n[model_providers.custom]\nname = \"x\"\n",
       "openai_base_url = \"http://127.0.0.1:9\" # proxy\n[model_providers.custom]\nname = \"custom\"\n"
       "base_url = \"http://127.0.0.1:9\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"PROXY_MANAGED\"\n"},
      {"a base URL as custom writes the OpenAI entry",
       route_plan(Route::BaseUrl,
                  [](auto& p) {
                    p.route.url = "http://127.0.0.1:9/v1//";
                    p.route.as_custom = true;
                  }),
       "", "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"OpenAI\"\nrequires_openai_auth = true\n"
           "supports_websockets = false\nwire_api = \"responses\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"},
      {"a built-in route drops the custom entry's token",
       route_plan(Route::BuiltIn, [](auto& p) { p.route.id = "ollama"; }),
       "[model_providers.custom]\nname = \"c\"\nexperimental_bearer_token = \"sk\"\n",
       "model_provider = \"ollama\"\n[model_providers.custom]\nname = \"c\"\n"},
      {"the managed catalogue path", route_plan(Route::Unset, [](auto& p) { p.write_model_catalog = true; }),
       "model_catalog_json = \"x\" # cat\n", "model_catalog_json = \"/home/u/.codex/zq-varnel-model-catalog.json\" # cat\n"},
      {"the managed catalogue inside WSL",
       route_plan(Route::Unset, [](auto& p) { p.write_model_catalog = true; }),
       "[desktop]\nrunCodexInWindowsSubsystemForLinux = true\n",
       "model_catalog_json = \"zq-varnel-model-catalog.json\"\n[desktop]\nrunCodexInWindowsSubsystemForLinux = true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merged(c.plan, c.live), c.expected);
  }
}

TEST(CodexLiveMerge, CatalogueValue) {
  formats::TomlDocument plain;
  formats::TomlDocument wsl = formats::TomlDocument::parse("desktop = { runCodexInWindowsSubsystemForLinux = true }\n");
  EXPECT_EQ(codex_model_catalog_value(std::nullopt, plain), "zq-varnel-model-catalog.json");
  EXPECT_EQ(codex_model_catalog_value(sfs::path("/h/.codex"), plain), "/h/.codex/zq-varnel-model-catalog.json");
  EXPECT_EQ(codex_model_catalog_value(sfs::path("/h/.codex"), wsl), "zq-varnel-model-catalog.json");
  EXPECT_EQ(codex_model_catalog_value(sfs::path("C:\\Users\\u\\.codex"), plain), "zq-varnel-model-catalog.json");
  EXPECT_EQ(codex_model_catalog_value(sfs::path("//server/share"), plain), "zq-varnel-model-catalog.json");
  EXPECT_EQ(codex_model_catalog_value(sfs::path("rel"), plain), "zq-varnel-model-catalog.json");
}

TEST(CodexLiveMerge, ShapeErrors) {
  struct Case {
    const char* live;
    CodexLivePlan plan;
    formats::KeyPath at;
  } cases[] = {
      {"model_providers = 1\n", custom_plan("name = \"p\"\n"), {"model_providers"}},
      {"[[model_providers]]\nname = \"a\"\n", route_plan(Route::Unset), {"model_providers"}},
      {"memories = \"x\"\n",
       route_plan(Route::Unset,
                  [](auto& p) { p.nested_entries = {{{"memories", "extract_model"}, TomlValue::string("e")}}; }),
       {"memories"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.live);
    formats::LivePatchError e = merge_error(c.plan, c.live);
    EXPECT_EQ(e.kind(), formats::LivePatchError::Kind::Shape);
    EXPECT_EQ(e.key_path(), c.at);
    EXPECT_EQ(e.path(), kConfigPath.string());
  }
}

TEST(CodexLiveMerge, ActiveProfileMustNotOverrideTheRoute) {
  const char* pins_openai = "profile = \"work\"\n[profiles.work]\nmodel_provider = \"openai\"\n";
  const char* pins_url = "profile = \"work\"\n[profiles.work]\nopenai_base_url = \"https://elsewhere\"\n";
  struct Case {
    const char* live;
    CodexLivePlan plan;
    const char* failing_key;  // "" passes
  } cases[] = {
      {pins_openai, route_plan(Route::Official, [](auto& p) { p.route.url = "http://x"; }), ""},
      {pins_openai, route_plan(Route::Unset), ""},
      {pins_openai, custom_plan("name = \"p\"\n"), "model_provider"},
      {pins_url, route_plan(Route::Official, [](auto& p) { p.route.url = "http://x"; }), "openai_base_url"},
      {pins_url, custom_plan("name = \"p\"\n"), "openai_base_url"},
      {"profile = \"work\"\n[profiles.work]\nmodel_provider = \"custom\"\nexperimental_bearer_token = \"k\"\n",
       custom_plan("name = \"p\"\n"), "experimental_bearer_token"},
      {"profile = \"work\"\n[profiles.work]\nmodel_provider = \"custom\"\nopenai_base_url = \" \"\n", custom_plan("name = \"p\"\n"),
       ""},
      {"profile = \"gone\"\n[profiles.work]\nopenai_base_url = \"https://elsewhere\"\n", custom_plan("name = \"p\"\n"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.live);
    if (!*c.failing_key) {
      EXPECT_NO_THROW(merged(c.plan, c.live));
      continue;
    }
    formats::LivePatchError e = merge_error(c.plan, c.live);
    EXPECT_EQ(e.kind(), formats::LivePatchError::Kind::CodexProfileOverridesRoute);
    EXPECT_EQ(e.profile(), "work");
    EXPECT_EQ(e.route_keys(), c.failing_key);
  }
}

TEST(CodexLiveMerge, JournaledRefusalLeavesTheFileUntouched) {
  vellmar::testing::TempDir tmp;
  const sfs::path config = tmp / "config.toml";
  const std::string before = "profile = \"w\"\nmodel = \"a\" # mine\n\n[profiles.w]\nmodel_provider = \"elsewhere\"\n";
  vellmar::testing::write_file(config, before);
  CodexLivePlan plan = custom_plan("name = \"p\"\n", [](auto& p) { p.model_entries = {{"model", TomlValue::string("b")}}; });
  mode::LiveFileEdit edit{config, false, [&](const sfs::path& path, const std::optional<std::string>& text) {
                            return std::optional<std::string>(render_codex_live_plan(plan, path, text));
                          }};
  mode::AppOperationGuard guard = mode::lock_app_operation("codex");
  bool published = false;
  AppError e = error_of([&] {
    mode::execute_live_operation(tmp / "state", guard, "apply", {edit}, {},
                                 [&](const mode::PendingTarget&) { published = true; });
  });
  EXPECT_EQ(e.key(), "provider.codex.config.profile_overrides_route");
  EXPECT_EQ(e.en(),
            "The active Codex profile \"w\" ([profiles.w]) sets model_provider, so requests would keep following it "
            "instead of the target provider. Remove model_provider from that profile or change the top-level profile. "
            "Nothing was written");
  EXPECT_EQ(e.zh(),
            "Codex 当前生效的 profile \"w\"（[profiles.w]）设置了 model_provider，切换后请求仍会按它发出，不会发往目标供应商。"
            "请删掉这个 profile 里的 model_provider，或把顶层的 profile 改掉。本次没有写入任何文件");
  EXPECT_EQ(vellmar::testing::read_file(config), before);
  EXPECT_FALSE(published);
  EXPECT_EQ(std::distance(sfs::directory_iterator(tmp.path()), sfs::directory_iterator()), 1);
}

TEST(CodexLiveMerge, ParseFailureOfTheLiveFile) {
  formats::LivePatchError e = merge_error(route_plan(Route::Unset), "model = \n");
  EXPECT_EQ(e.kind(), formats::LivePatchError::Kind::Parse);
  EXPECT_EQ(e.line(), 1u);
  EXPECT_EQ(render_codex_live_plan(custom_plan("name = \"p\"\n"), kConfigPath, std::nullopt),
            "model_provider = \"custom\"\n\n[model_providers.custom]\nname = \"p\"\n");
}

}  // namespace
