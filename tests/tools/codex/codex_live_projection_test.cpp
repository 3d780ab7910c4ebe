#include "tools/codex/codex_live_projection.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "formats/toml_edit.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using Kind = CodexProviderSelection::Kind;

json::value codex_settings(std::string_view config, std::string_view auth = "{}") {
  json::object o;
  o["auth"] = json::parse(auth);
  o["config"] = std::string(config);
  return o;
}

// The selection's table as its own TOML text; "-" when there is none.
std::string selection_table_text(const CodexProviderSelection& s) {
  if (!s.table) return "-";
  formats::TomlDocument doc;
  doc.root() = *s.table;
  return doc.render();
}

std::string entry_keys(const CodexLiveProjection& p) {
  std::string out;
  for (const auto& [k, v] : p.model_entries) out += k + "=" + v.repr() + ";";
  out += "|";
  for (const auto& [path, v] : p.nested_entries) out += path[0] + "." + path[1] + "=" + v.repr() + ";";
  out += "|";
  for (const auto& [k, v] : p.optional_entries) out += k + "=" + v.repr() + ";";
  return out;
}

TEST(CodexLiveProjection, KeySetsAndAuthCodes) {
  EXPECT_EQ(CODEX_MODEL_KEYS[3], "plan_mode_reasoning_effort");
  EXPECT_EQ(CODEX_OPTIONAL_KEYS[0], "web_search");
  EXPECT_EQ(CODEX_NESTED_PROVIDER_KEYS[2].first, "memories");
  EXPECT_EQ(CODEX_PROVIDER_KEYS[1], "openai_base_url");
  EXPECT_EQ(CODEX_PROVIDER_KEYS[10], "wire_api");
  EXPECT_EQ(static_cast<int>(CodexCustomAuth::EnvKey), 0);
  EXPECT_EQ(static_cast<int>(CodexCustomAuth::BearerToken), 1);
  EXPECT_EQ(static_cast<int>(CodexCustomAuth::ProviderAuth), 2);
  EXPECT_EQ(static_cast<int>(CodexCustomAuth::NoKey), 3);
}

TEST(CodexLiveProjection, Selections) {
  struct Case {
    const char* name;
    const char* config;
    const char* auth;
    bool managed;
    Kind kind;
    const char* id;
    CodexCustomAuth auth_kind;
    const char* table;
  } cases[] = {
      {"blank provider id counts as absent", "model_provider = '  '\n", "{}", false, Kind::NoProvider, "",
       CodexCustomAuth::NoKey, "-"},
      {"empty text and no key", "", "{}", false, Kind::NoProvider, "", CodexCustomAuth::NoKey, "-"},
      {"ollama entry is a custom table", "model_provider = \"ollama\"\n[model_providers.ollama]\nbase_url = \"http://l\"\nwire_api = \"chat\"\n",
       "{}", false, Kind::Custom, "", CodexCustomAuth::NoKey,
       "base_url = \"http://l\"\nwire_api = \"responses\"\nname = \"Custom\"\n"},
      {"ollama entry keeps its own name", "model_provider = \"ollama\"\nmodel_providers.ollama = { name = \"Mine\" }\n",
       "{}", false, Kind::Custom, "", CodexCustomAuth::NoKey, "name = \"Mine\"\nwire_api = \"responses\"\n"},
      {"ollama without entry is built in", "model_provider = \"ollama\"\n", "{\"OPENAI_API_KEY\":\"k\"}", false,
       Kind::BuiltIn, "ollama", CodexCustomAuth::NoKey, "-"},
      {"bedrock keeps its table, no credential check",
       "model_provider = \"amazon-bedrock\"\n[model_providers.amazon-bedrock]\nregion = \"eu\" # mine\nrequires_openai_auth = true\n",
       "{}", false, Kind::BuiltIn, "amazon-bedrock", CodexCustomAuth::NoKey,
       "region = \"eu\"\nrequires_openai_auth = true\n"},
      {"openai with a top-level URL", "model_provider = \"openai\"\nopenai_base_url = \" https://u/v1 \"\n",
       "{\"OPENAI_API_KEY\":\" sk \"}", false, Kind::Custom, "", CodexCustomAuth::BearerToken,
       "name = \"Custom\"\nbase_url = \"https://u/v1\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"sk\"\n"},
      {"top-level base_url alone", "base_url = \"https://b\"\n", "{\"OPENAI_API_KEY\":\"k\"}", false, Kind::Custom, "",
       CodexCustomAuth::BearerToken,
       "name = \"Custom\"\nbase_url = \"https://b\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"k\"\n"},
      {"env_key keeps requires_openai_auth",
       "model_provider = \"p\"\n[model_providers.p]\nenv_key = \"K\"\nrequires_openai_auth = true\n", "{\"OPENAI_API_KEY\":\"k\"}",
       false, Kind::Custom, "", CodexCustomAuth::EnvKey, "env_key = \"K\"\nrequires_openai_auth = true\nname = \"p\"\n"},
      {"aws is provider auth", "model_provider = \"p\"\n[model_providers.p]\naws = { profile = \"x\" }\nrequires_openai_auth = true\n",
       "{}", false, Kind::Custom, "", CodexCustomAuth::ProviderAuth, "aws = { profile = \"x\" }\nname = \"p\"\n"},
      {"managed provider without key",
       "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://m\"\nrequires_openai_auth = true\n", "{}", true,
       Kind::Custom, "", CodexCustomAuth::NoKey, "base_url = \"https://m\"\nname = \"p\"\n"},
      {"authorization header without requires_openai_auth",
       "model_provider = \"p\"\n[model_providers.p]\nhttp_headers = { AUTHORIZATION = \"Bearer x\" }\n",
       "{\"OPENAI_API_KEY\":\"k\"}", false, Kind::Custom, "", CodexCustomAuth::ProviderAuth,
       "http_headers = { AUTHORIZATION = \"Bearer x\" }\nname = \"p\"\n"},
      {"authorization header with requires_openai_auth and a key",
       "model_provider = \"p\"\n[model_providers.p]\nenv_http_headers = { Authorization = \"E\" }\nrequires_openai_auth = true\n",
       "{\"OPENAI_API_KEY\":\"k\"}", false, Kind::Custom, "", CodexCustomAuth::BearerToken,
       "env_http_headers = { Authorization = \"E\" }\nrequires_openai_auth = true\nname = \"p\"\nexperimental_bearer_token = \"k\"\n"},
      {"openai_base_url beside model_providers does not fall back",
       "model_provider = \"p\"\nopenai_base_url = \"https://x\"\n[model_providers.p]\nbase_url = \"https://p\"\n", "{}", false,
       Kind::Custom, "", CodexCustomAuth::NoKey, "base_url = \"https://p\"\nname = \"p\"\n"},
      {"query_params without key and no fallback", "model_provider = \"p\"\n[model_providers.p]\nquery_params = { k = \"v\" }\n",
       "{}", false, Kind::Custom, "", CodexCustomAuth::ProviderAuth, "query_params = { k = \"v\" }\nname = \"p\"\n"},
      {"stored key wins over the table's token",
       "experimental_bearer_token = \"top\"\nmodel_provider = \"p\"\n[model_providers.p]\nexperimental_bearer_token = \"tab\"\n",
       "{\"OPENAI_API_KEY\":\"stored\"}", false, Kind::Custom, "", CodexCustomAuth::BearerToken,
       "experimental_bearer_token = \"stored\"\nname = \"p\"\n"},
      {"table's token wins over the top-level one",
       "experimental_bearer_token = \"top\"\nmodel_provider = \"p\"\n[model_providers.p]\nexperimental_bearer_token = \"tab\"\n",
       "{\"OPENAI_API_KEY\":\"  \"}", false, Kind::Custom, "", CodexCustomAuth::BearerToken,
       "experimental_bearer_token = \"tab\"\nname = \"p\"\n"},
      {"top-level token as the last resort", "experimental_bearer_token = \"top\"\nmodel_provider = \"p\"\n[model_providers.p]\n",
       "[]", false, Kind::Custom, "", CodexCustomAuth::BearerToken, "name = \"p\"\nexperimental_bearer_token = \"top\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexLiveProjection p = build_codex_live_config(codex_settings(c.config, c.auth), false, c.managed);
    EXPECT_EQ(p.selection.kind, c.kind);
    EXPECT_EQ(p.selection.id, c.id);
    if (c.kind == Kind::Custom) {
      EXPECT_EQ(p.selection.auth, c.auth_kind);
    }
    EXPECT_EQ(selection_table_text(p.selection), c.table);
  }
}

TEST(CodexLiveProjection, Errors) {
  struct Case {
    const char* name;
    json::value settings;
    bool official;
    const char* key;  // "" for a plain Config error
    const char* en;
  } cases[] = {
      {"not an object", J("[]"), false, "", "Codex 供应商配置必须是 JSON 对象"},
      {"no auth", J(R"({"config":""})"), false, "", "Codex 供应商配置缺少 'auth' 字段"},
      {"official still parses", codex_settings("model = "), true, "provider.codex.config.invalid",
       "The provider's Codex config.toml cannot be parsed: "},
      {"empty text with a key", codex_settings(" \n", R"({"OPENAI_API_KEY":"k"})"), false, "provider.codex.config.missing",
       "Codex third-party provider is missing config.toml, cannot write bearer token"},
      {"named table missing", codex_settings("model_provider = \"acme\"\nmodel_providers = 3\n"), false,
       "provider.codex.config.no_custom_provider",
       "The Codex config selects model_provider = \"acme\" but has no [model_providers.acme] table"},
      {"openai without entry, with a key", codex_settings("model_provider = \"openai\"\n", R"({"OPENAI_API_KEY":"k"})"), false,
       "provider.codex.config.no_custom_provider",
       "A Codex third-party config must define a custom model_providers entry to carry the API key (Codex ignores a "
       "top-level experimental_bearer_token)"},
      {"openai without entry or key", codex_settings("model_provider = \"openai\"\n"), false,
       "provider.codex.config.official_auth_fallback", "This Codex config has no usable API key"},
      {"unmanaged table that falls back to the login",
       codex_settings("model_provider = \"p\"\n[model_providers.p]\nrequires_openai_auth = true\n"), false,
       "provider.codex.config.official_auth_fallback", "This Codex config has no usable API key"},
      {"a top-level openai_base_url alone falls back without a key", codex_settings("openai_base_url = \"https://x\"\n"),
       false, "provider.codex.config.official_auth_fallback", "This Codex config has no usable API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppError e = error_of([&] { build_codex_live_config(c.settings, c.official, false); });
    if (!*c.key) {
      EXPECT_EQ(e.kind(), AppError::Kind::Config);
      EXPECT_EQ(e.text(), c.en);
      continue;
    }
    EXPECT_EQ(e.key(), c.key);
    EXPECT_EQ(e.en().rfind(c.en, 0), 0u) << e.en();
  }
  // The Chinese text of the formatted refusal names the id twice too.
  AppError e = error_of([] { build_codex_live_config(codex_settings("model_provider = \"acme\"\n"), false, false); });
  EXPECT_EQ(e.zh(), "Codex 配置选择了 model_provider = \"acme\"，但没有对应的 [model_providers.acme] 表");
}

TEST(CodexLiveProjection, OfficialCarriesEntriesAndCatalogueRule) {
  const char* config =
      "model_catalog_json = \"/h/.codex/zq-varnel-model-catalog.json\"\n"
      "web_search = 'live' # w\n"
      "model = \"m\" # mine\n"
      "model_provider = \"whatever\"\n"
      "model_verbosity = \"low\"\n"
      "review_model = { nested = 1 }\n"
      "[agents]\n"
      "default_subagent_reasoning_effort = \"high\"\n"
      "[memories]\n"
      "extract_model.x = 1\n"
      "consolidation_model = \"c\"\n";
  CodexLiveProjection p = build_codex_live_config(codex_settings(config), true, false);
  EXPECT_EQ(p.selection.kind, Kind::Official);
  EXPECT_EQ(entry_keys(p),
            "model=\"m\";review_model={ nested = 1 };|agents.default_subagent_reasoning_effort=\"high\";"
            "memories.consolidation_model=\"c\";|web_search='live';model_verbosity=\"low\";");
  EXPECT_FALSE(p.model_entries[0].second.decor().suffix.has_value());

  struct Catalogue {
    const char* value;
    bool kept;
  } catalogues[] = {
      {"zq-varnel-model-catalog.json", false},
      {"C:\\\\Users\\\\u\\\\.codex\\\\zq-varnel-model-catalog.json", false},
      {"/srv/models.json", true},
      {"/srv/zq-varnel-model-catalog.json/", false},
      {"", true},
  };
  for (const auto& c : catalogues) {
    SCOPED_TRACE(c.value);
    std::string text = std::string("model_catalog_json = \"") + c.value + "\"\n";
    CodexLiveProjection q = build_codex_live_config(codex_settings(text), true, false);
    EXPECT_EQ(!q.model_entries.empty() && q.model_entries.back().first == "model_catalog_json", c.kept);
  }
}

TEST(CodexLiveProjection, Rendering) {
  CodexLiveProjection custom = build_codex_live_config(
      codex_settings("model = \"gpt\"  # c\nweb_search = \"live\"\nmodel_provider = \"p\"\n[agents]\n"
                     "default_subagent_model = \"s\"\n[model_providers.p]\nbase_url = \"https://p\"\n",
                     R"({"OPENAI_API_KEY":"k"})"),
      false, false);
  EXPECT_EQ(render_codex_projection_text(custom),
            "model = \"gpt\"\nweb_search = \"live\"\nmodel_provider = \"custom\"\n\n[model_providers.custom]\n"
            "base_url = \"https://p\"\nname = \"p\"\nexperimental_bearer_token = \"k\"\n");

  CodexLiveProjection builtin =
      build_codex_live_config(codex_settings("model = \"g\"\nmodel_provider = \"lmstudio\"\n"), false, false);
  EXPECT_EQ(render_codex_projection_text(builtin), "model = \"g\"\n");
}

}  // namespace
