#include "tools/kimi/kimi_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

const char* kimi_relay =
    R"({"provider":{"type":"openai","base_url":"https://relay.example/v1","api_key":"k"},)"
    R"("models":{"relay-m":{"model":"m1","max_context_size":1000}}})";

class KimiConfig : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv env{"KIMI_CODE_HOME", nullptr};
  sfs::path path = get_kimi_config_path();

  std::string view() { return json::to_compact(parse_kimi_config(path)); }
};

TEST_F(KimiConfig, Validation) {
  struct Case {
    const char* key;
    const char* settings;
    const char* message;
  };
  const Case cases[] = {
      {"  ", kimi_relay, "Enter a Kimi Code provider key"},
      {"a\tb", kimi_relay, "Enter a Kimi Code provider key"},
      {"p", R"({"provider":{"type":"Kimi","api_key":"k"},"models":{}})", "Select a supported Kimi Code provider type"},
      {"p", R"({"provider":{"type":"kimi","base_url":"ftp://x","api_key":"k"},"models":{}})",
       "Enter a valid Kimi Code endpoint URL"},
      {"p", R"({"provider":{"type":"kimi","api_key":" "},"models":{}})",
       "Enter an API key or keep the existing Kimi OAuth reference"},
      {"p", R"({"provider":{"type":"kimi","api_key_env":"E","api_key":" "},"models":{}})",
       "api_key_env cannot be combined with api_key or OAuth"},
      {"p", R"({"provider":{"type":"kimi","env":{"OPENAI_API_KEY":"k"}},"models":{}})", "Add at least one Kimi Code model"},
      {"p", R"({"provider":{"type":"kimi","api_key":"k"},"models":{"a":{"model":"m","max_context_size":1.5}}})",
       "Kimi Code models need a key, model ID, positive context size and matching provider"},
      {"p", R"({"provider":{"type":"kimi","api_key":"k"},"models":{"a":{"model":"m","max_context_size":1,"provider":"q"}}})",
       "Kimi Code models need a key, model ID, positive context size and matching provider"},
      {"p", R"({"provider":{"type":"kimi","api_key":"k"},"models":{"a":{"model":"m","max_context_size":1,"capabilities":"x"}}})",
       "Invalid Kimi Code model capabilities"},
      {" p ", R"({"provider":{"type":"kimi","api_key_env":"E","api_key":""},"models":{"a":{"model":"m","max_context_size":1}}})",
       nullptr},
  };
  for (const Case& c : cases) {
    if (c.message) {
      AppError e = error_of([&] { validate_kimi_provider(c.key, J(c.settings)); });
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
      EXPECT_EQ(e.text(), c.message) << c.settings;
    } else {
      EXPECT_NO_THROW(validate_kimi_provider(c.key, J(c.settings)));
    }
  }
}

TEST_F(KimiConfig, LiveWriteKeepsUntouchedTextAndSetsADefault) {
  const std::string head =
      "# my settings\ntheme = \"dark\"\n\n[providers.own]\ntype = \"kimi\" # keep me\napi_key = \"x\"\n\n"
      "[models.own-m]\nprovider = \"own\"\nmodel = \"o\"\nmax_context_size = 5\n";
  write_file(path, head);
  kimi_apply_provider_live("relay", J(kimi_relay));
  std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("# my settings\ntheme = \"dark\"\n")) << text;
  EXPECT_NE(text.find("type = \"kimi\" # keep me"), std::string::npos) << text;
  EXPECT_EQ(view(),
            R"({"theme":"dark","default_model":"relay-m","providers":{"own":{"type":"kimi","api_key":"x"},"relay":{"type":"openai",)"
            R"("base_url":"https://relay.example/v1","api_key":"k"}},"models":{"own-m":{"provider":"own","model":"o",)"
            R"("max_context_size":5},"relay-m":{"model":"m1","max_context_size":1000,"provider":"relay"}}})");

  // The same settings again change nothing and write nothing.
  sfs::last_write_time(path, sfs::file_time_type::clock::now() - std::chrono::hours(1));
  auto stamp = sfs::last_write_time(path);
  kimi_apply_provider_live("relay", J(kimi_relay));
  EXPECT_EQ(sfs::last_write_time(path), stamp);
}

TEST_F(KimiConfig, GuardsRefuseBeforeWriting) {
  write_file(path,
             "default_model = \"own-m\"\n[providers.own]\ntype = \"kimi\"\napi_key = \"x\"\n"
             "[models.own-m]\nprovider = \"own\"\nmodel = \"o\"\nmax_context_size = 5\n"
             "[models.loose]\nmodel = \"l\"\nmax_context_size = 5\n");
  const std::string before = read_file(path);
  json::object config = parse_kimi_config(path);
  EXPECT_EQ(error_of([&] { project_kimi_provider(config, "own", std::nullopt, false); }).text(),
            "Select another default model in Kimi Code before removing this model or provider");
  EXPECT_EQ(error_of([&] {
              kimi_apply_provider_live("p", J(R"({"provider":{"type":"kimi","api_key":"k"},)"
                                              R"("models":{"loose":{"model":"m","max_context_size":1}}})"));
            }).text(),
            "Kimi Code model key 'loose' belongs to another provider");
  EXPECT_EQ(error_of([&] { project_kimi_provider(config, "own", J(kimi_relay), true); }).text(),
            "Kimi Code provider key 'own' already exists");
  EXPECT_EQ(read_file(path), before);

  write_file(path, "providers = \"x\"\n");
  EXPECT_EQ(error_of([&] { kimi_apply_provider_live("relay", J(kimi_relay)); }).text(),
            "Kimi Code providers and models must be objects");
  write_file(path, "providers = [\n");
  EXPECT_EQ(error_of([&] { kimi_apply_provider_live("relay", J(kimi_relay)); }).text(),
            "Invalid Kimi Code TOML configuration");
}

TEST_F(KimiConfig, OauthProviderTableWinsAndServicesMoveToTheOfficialSignIn) {
  json::object config = json::parse(R"({"providers":{
      "acct":{"type":"kimi","oauth":{"key":"acct-key"}},
      "managed:kimi-code":{"type":"kimi","oauth":{"key":"official"}}},
    "models":{"a":{"provider":"acct","model":"x","max_context_size":1}},
    "services":{"moonshot_search":{"oauth":{"key":"acct-key"}},"other":{"oauth":{"key":"z"}}}})").get_object();
  json::object updated = project_kimi_provider(
      config, "acct", J(R"({"provider":{"type":"openai","api_key":"k"},"models":{"b":{"model":"y","max_context_size":2}}})"),
      false);
  EXPECT_EQ(json::to_compact(updated.at("providers").at("acct")), R"({"type":"kimi","oauth":{"key":"acct-key"}})");
  EXPECT_EQ(json::to_compact(updated.at("models")), R"({"b":{"model":"y","max_context_size":2,"provider":"acct"}})");

  json::object removed = project_kimi_provider(config, "acct", std::nullopt, false);
  EXPECT_EQ(json::to_compact(removed.at("services")),
            R"({"moonshot_search":{"oauth":{"key":"official"}},"other":{"oauth":{"key":"z"}}})");
}

}  // namespace
