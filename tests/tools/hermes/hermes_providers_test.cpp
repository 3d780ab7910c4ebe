#include "tools/hermes/hermes_providers.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/hermes/hermes_config.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class HermesProviders : public ::testing::Test {
 protected:
  HermesProviders() { settings::reset_settings_store_for_tests(); }
  ~HermesProviders() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  sfs::path path = get_hermes_config_path();
};

TEST_F(HermesProviders, WriterTurnsTheModelListIntoAMappingAndKeepsOldKeys) {
  write_file(path,
             "# mine\nmodel:\n  default: x\ncustom_providers:\n- name: other\n  base_url: https://o\n"
             "- name: p\n  base_url: https://old\n  title_generation_model: t\n");
  hermes_write_custom_provider(
      "p", J(R"({"baseUrl": "https://new", "base_url": "https://stale", "api": "openai", "_zq_source": "x",
                 "models": [{"id": " a ", "context_length": 8}, {"id": ""}, {"name": "no id"}, {"id": "b"}, 7],
                 "model": "stale"})"));
  // The entry keeps its place and the key the new settings lack; the other entry is rewritten unchanged.
  EXPECT_EQ(read_file(path),
            "# mine\nmodel:\n  default: x\ncustom_providers:\n  - name: other\n    base_url: \"https://o\"\n"
            "  - model: a\n    base_url: \"https://new\"\n    models:\n      a:\n        context_length: 8\n"
            "      b: {}\n    name: p\n    title_generation_model: t\n");

  // No models: "model" goes; a new id is appended.
  hermes_write_custom_provider("q", J(R"({"model": "m"})"));
  auto q = get_hermes_live_provider("q");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, J(R"({"name": "q", "_zq_source": "custom_providers"})"));
  EXPECT_EQ(list_hermes_live_provider_ids(), (std::vector<std::string>{"other", "p", "q"}));
}

TEST_F(HermesProviders, ProvidersOfHermesOwnMappingAreNotEdited) {
  const std::string text = "providers:\n  mine:\n    base_url: https://m\n  k:\n    name: named\n";
  write_file(path, text);
  EXPECT_EQ(error_display([] { (void)hermes_write_custom_provider("mine", J("{}")); }),
            "配置错误: Provider 'mine' is managed by Hermes' 'providers:' dict — edit via Hermes Web UI");
  EXPECT_EQ(error_of([] { (void)hermes_write_custom_provider("named", J("{}")); }).kind(), AppError::Kind::Config);
  EXPECT_EQ(read_file(path), text);
  // A name present in both lists passes the guard.
  write_file(path, text + "custom_providers:\n- name: mine\n");
  EXPECT_NO_THROW(hermes_guard_managed_provider(hermes_read_config(), "mine", "remove"));
}

TEST_F(HermesProviders, RecordsFromBothListsInOneSet) {
  write_file(path,
             "custom_providers:\n"
             "- name: c\n  baseUrl: https://camel\n  base_url: https://snake\n  models:\n    a:\n    b:\n"
             "      context_length: 8\n    s: plain\n"
             "- base_url: https://nameless\n"
             "providers:\n  ' foo ':\n    api_key: k\n  c:\n    base_url: https://dup\n  str: text\n");
  LogCapture logs;
  HermesProviderRecords records = read_hermes_live_providers();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first, "c");
  EXPECT_EQ(json::to_compact(records[0].second),
            R"({"name":"c","models":[{"id":"a"},{"context_length":8,"id":"b"}],"base_url":"https://snake",)"
            R"("_zq_source":"custom_providers"})");
  EXPECT_EQ(logs.warnings().size(), 1u);
  EXPECT_TRUE(logs.has_warning_containing("Unexpected Hermes model entry for 's': \"plain\", skipping"));
  EXPECT_EQ(records[1].first, "foo");
  EXPECT_EQ(records[1].second, J(R"({"api_key": "k", "name": "foo", "provider_key": "foo", "_zq_source": "providers_dict"})"));
}

TEST_F(HermesProviders, NoFileNoProviders) {
  EXPECT_TRUE(read_hermes_live_providers().empty());
  EXPECT_EQ(hermes_title_generation_model(J(R"({"title_generation_model": "  t "})")), std::optional<std::string>("t"));
  EXPECT_EQ(hermes_title_generation_model(J(R"({"title_generation_model": " "})")), std::nullopt);
}

}  // namespace
