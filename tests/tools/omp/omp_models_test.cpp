#include "tools/omp/omp_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/omp/omp_config.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

std::string omp_key_of(const std::function<void()>& fn) { return error_of(fn).text(); }

class OmpModelsTest : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv a{"PI_CONFIG_DIR", nullptr};
  ScopedEnv b{"OMP_PROFILE", nullptr};
  ScopedEnv c{"PI_PROFILE", nullptr};
  ScopedEnv d{"PI_CODING_AGENT_DIR", nullptr};
  sfs::path dir = home / ".omp/agent";
  sfs::path yml = dir / "models.yml";

  void SetUp() override { sfs::create_directories(dir); }
  void put(const sfs::path& p, std::string_view text) { write_file(p, text); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& m : omp_sync_providers()) out.emplace_back(m.key());
    return out;
  }
};

const char* const kEntry = R"({"baseUrl":"https://api.example.com/v1","apiKey":"KEY","api":"openai-completions"})";

TEST(OmpProviderCheck, EntryCheckTable) {
  struct Case {
    const char* entry;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"baseUrl":"https://x"})", true},
      {R"({"baseUrl":"https://x","models":[]})", true},
      {R"({"disableStrictTools":true})", true},
      {R"({"disableStrictTools":false})", false},
      {R"({"modelOverrides":{}})", false},
      {R"({"modelOverrides":{"m":{}}})", true},
      {R"({"auth":"none"})", true},
      {R"({"auth":"token","baseUrl":"https://x"})", false},
      {R"({"baseUrl":""})", false},
      {R"({"baseUrl":"https://x","api":"openai-images"})", false},
      {R"({"baseUrl":"https://x","headers":{"a":1}})", false},
      {R"({"baseUrl":"https://x","authHeader":"yes"})", false},
      {R"({"baseUrl":"https://x","models":{}})", false},
      {R"({"guardrailIdentifier":"", "requestMetadata":null})", false},
      {R"({"compat":{"supportsStore":true}})", true},
      {R"({"compat":{"thinkingFormat":"qwen-chat-template","whenThinking":{"maxTokensField":"max_tokens"}}})", true},
      {R"({"compat":{"whenThinking":{"maxTokensField":"tokens"}}})", false},
      {R"({"compat":{"reasoningEffortMap":{"high":1}}})", false},
      {R"({"compat":{"supportsStore":"yes"}})", false},
      // Models need a base URL and a key (or a keyless auth), and an api of their own or the provider's.
      {R"({"baseUrl":"https://x","apiKey":"k","models":[{"id":"m","api":"openai-images"}]})", true},
      {R"({"baseUrl":"https://x","auth":"oauth","api":"typesafe","models":[{"id":"m"}]})", true},
      {R"({"baseUrl":"https://x","apiKey":"k","models":[{"id":"m"}]})", false},
      {R"({"baseUrl":"https://x","models":[{"id":"m","api":"typesafe"}]})", false},
      {R"({"baseUrl":"https://x","apiKey":"k","api":"typesafe","models":[{"id":""}]})", false},
      {R"({"baseUrl":"https://x","apiKey":"k","api":"typesafe","models":[{"id":"m","input":["text","image"]}]})", true},
      {R"({"baseUrl":"https://x","apiKey":"k","api":"typesafe","models":[{"id":"m","input":["audio"]}]})", false},
      {R"({"baseUrl":"https://x","apiKey":"k","api":"typesafe","models":[{"id":"m","contextWindow":0}]})", false},
      {R"({"baseUrl":"https://x","apiKey":"k","api":"typesafe","models":[{"id":"m","maxTokens":0.5}]})", true},
      {R"({"baseUrl":"https://x","apiKey":"k","api":"typesafe","models":[{"id":"m","cost":{"input":1,"output":1,"cacheRead":0}}]})", false},
      {R"({"baseUrl":"https://x","apiKey":"k","api":"typesafe","models":[{"id":"m","cost":{"input":1,"output":1,"cacheRead":0,"cacheWrite":0.5}}]})", true},
      // Discovery blocks.
      {R"({"discovery":{"type":"ollama"}})", true},
      {R"({"discovery":{"type":"unknown"}})", false},
      {R"({"discovery":{"type":"proxy"}})", false},
      {R"({"api":"typesafe","discovery":{"type":"proxy"}})", true},
      {R"({"discovery":{"type":"openai-models-list","injectV1":false}})", false},
      {R"({"discovery":{"type":"ollama","injectV1":true,"timeoutMs":1.5}})", true},
      {R"({"discovery":{"type":"ollama","timeoutMs":0}})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) {
    json::value entry = J(c.entry);
    if (c.ok) {
      EXPECT_NO_THROW(omp_validate_provider("p", entry)) << c.entry;
    } else {
      EXPECT_EQ(omp_key_of([&] { omp_validate_provider("p", entry); }), "omp.errors.invalidProvider") << c.entry;
    }
  }
  EXPECT_EQ(omp_key_of([&] { omp_validate_provider("  ", J(R"({"baseUrl":"https://x"})")); }),
            "omp.errors.invalidProvider");
}

TEST_F(OmpModelsTest, FindsTheModelsFileAndReadsEmptyCatalogues) {
  EXPECT_EQ(omp_find_config_file(), yml);
  EXPECT_TRUE(ids().empty());
  for (const char* text : {"", "# nothing yet\n", "providers:\n", "providers: ~\nother: 1\n", "---\n"}) {
    put(yml, text);
    EXPECT_TRUE(ids().empty()) << text;
  }
  sfs::remove(yml);
  put(dir / "models.yaml", "providers:\n  a:\n    baseUrl: https://a\n");
  EXPECT_EQ(omp_find_config_file(), dir / "models.yaml");
  omp_add_provider_to_live("b", J(kEntry));
  EXPECT_FALSE(sfs::exists(yml));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(OmpModelsTest, AddingCreatesModelsYmlUnlessALegacyJsonLiesBeside) {
  put(dir / "models.json", "{}");
  EXPECT_EQ(omp_key_of([&] { omp_add_provider_to_live("p", J(kEntry)); }), "omp.errors.legacyModelsJson");
  bool step_ran = false;
  omp_apply_provider_change("p", nullptr, false, [&] { step_ran = true; });
  EXPECT_TRUE(step_ran) << "an id in no file only runs the database step";
  EXPECT_FALSE(sfs::exists(yml));

  sfs::remove(dir / "models.json");
  omp_add_provider_to_live("p", J(kEntry));
  EXPECT_EQ(read_file(yml),
            "providers:\n  p:\n    baseUrl: \"https://api.example.com/v1\"\n    apiKey: KEY\n    api: openai-completions\n");
  EXPECT_EQ(mode_of(yml), 0600u);
  EXPECT_EQ(omp_key_of([&] { omp_add_provider_to_live("p", J(kEntry)); }), "omp.errors.duplicateProvider");
}

TEST_F(OmpModelsTest, SizeLimitAndUnreadableText) {
  std::string body = "providers:\n  a:\n    baseUrl: https://a\n";
  put(yml, body + std::string(OMP_MAX_FILE_BYTES - body.size() - 1, '#') + "\n");
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  // A change whose text would pass the limit is refused before anything is written.
  const std::string before = read_file(yml);
  EXPECT_EQ(omp_key_of([&] { omp_add_provider_to_live("b", J(kEntry)); }), "omp.errors.fileTooLarge");
  EXPECT_EQ(read_file(yml), before);

  put(yml, body + std::string(OMP_MAX_FILE_BYTES - body.size(), '#') + "\n");
  EXPECT_EQ(omp_key_of([&] { omp_sync_providers(); }), "omp.errors.fileTooLarge");

  for (const char* text : {"- a\n- b\n", "providers: {}\n---\nproviders: {}\n"}) {
    put(yml, text);
    EXPECT_EQ(omp_key_of([&] { omp_sync_providers(); }), "omp.errors.invalidYaml") << text;
    EXPECT_EQ(omp_key_of([&] { omp_add_provider_to_live("b", J(kEntry)); }), "omp.errors.manualEdit") << text;
  }
  put(yml, "providers:\n  a: [1, 2]\n  1: {}\n");
  EXPECT_EQ(omp_key_of([&] { omp_sync_providers(); }), "omp.errors.invalidYaml");
}

TEST(OmpWriteProvider, EditsOnlyTheEntryAndKeepsEverythingElse) {
  const std::string text =
      "# my models\n"
      "theme: dark   # keep\n"
      "providers:\n"
      "    # first one\n"
      "    a:\n"
      "        baseUrl: https://a   # a's url\n"
      "        apiKey: A\n"
      "\n"
      "    b: {baseUrl: https://b}\n"
      "# trailing comment\n"
      "other:\n"
      "  - x\n";
  const json::value entry = J(R"({"baseUrl":"https://new","headers":{"X-A":"1"}})");

  std::string replaced = omp_write_provider(text, "a", &entry);
  EXPECT_EQ(replaced,
            "# my models\ntheme: dark   # keep\nproviders:\n    # first one\n"
            "    a:\n      baseUrl: \"https://new\"\n      headers:\n        X-A: \"1\"\n"
            "\n    b: {baseUrl: https://b}\n# trailing comment\nother:\n  - x\n")
      << replaced;

  std::string added = omp_write_provider(text, "c", &entry);
  EXPECT_EQ(added.substr(0, text.find("# trailing")), text.substr(0, text.find("# trailing")));
  EXPECT_NE(added.find("    b: {baseUrl: https://b}\n    c:\n      baseUrl: \"https://new\"\n"), std::string::npos) << added;
  EXPECT_TRUE(added.ends_with("# trailing comment\nother:\n  - x\n"));

  std::string removed = omp_write_provider(text, "a", nullptr);
  EXPECT_EQ(removed, "# my models\ntheme: dark   # keep\nproviders:\n    # first one\n\n    b: {baseUrl: https://b}\n"
                     "# trailing comment\nother:\n  - x\n");

  // A missing key is appended; a null placeholder gives way to the block.
  EXPECT_EQ(omp_write_provider("theme: dark", "c", &entry),
            "theme: dark\nproviders:\n  c:\n    baseUrl: \"https://new\"\n    headers:\n      X-A: \"1\"\n");
  EXPECT_EQ(omp_write_provider("providers: ~ # none yet\r\n", "c", &entry),
            "providers:\r\n  c:\r\n    baseUrl: \"https://new\"\r\n    headers:\r\n      X-A: \"1\"\r\n");
}

TEST(OmpWriteProvider, IdsThatNeedQuotingCanBeEditedAgain) {
  const json::value first = J(R"({"baseUrl":"https://one"})");
  const json::value second = J(R"({"baseUrl":"https://two","apiKey":"#not a comment"})");
  for (const char* id : {"1", "true", "a b", "x: y", "#c", "'q'", "null", "- dash"}) {
    std::string text = "keep: 1\nproviders:\n  other:\n    baseUrl: https://o\n";
    text = omp_write_provider(text, id, &first);
    text = omp_write_provider(text, id, &second);
    json::object providers = omp_read_providers(omp_parse_yaml(text));
    ASSERT_TRUE(providers.contains(id)) << text;
    EXPECT_EQ(json::to_compact(providers.at(id)), json::to_compact(second)) << text;
    text = omp_write_provider(text, id, nullptr);
    EXPECT_EQ(text, "keep: 1\nproviders:\n  other:\n    baseUrl: https://o\n") << id;
  }
}

TEST(OmpWriteProvider, RefusesTextItCannotEditSafely) {
  const json::value entry = J(R"({"baseUrl":"https://new"})");
  for (const char* text : {
           "providers:\n\ta:\n",                              // a tab
           "providers:\n  a:\n    baseUrl: https://a\n...\n",  // a document end
           "providers: {a: {baseUrl: https://a}}\n",           // an inline value
           "providers: [\n",                                   // does not parse
           "providers:\n  ? a\n  : {baseUrl: https://a}\n",    // a key the line editor cannot read
       }) {
    EXPECT_EQ(omp_key_of([&] { omp_write_provider(text, "a", &entry); }), "omp.errors.manualEdit") << text;
  }
  const json::value empty = J("{}");
  EXPECT_EQ(omp_key_of([&] { omp_write_provider("", "a", &empty); }), "omp.errors.invalidProvider");
}

TEST_F(OmpModelsTest, CommitRefusesAnOutsideEditAndRollsBackOnlyItsOwnText) {
  const std::string original = "providers:\n  a:\n    baseUrl: https://a\n";
  put(yml, original);
  const json::value added = J(kEntry);
  const std::string next = omp_write_provider(original, "b", &added);

  // Edited by hand after the read: nothing is written.
  put(yml, original + "# hand edit\n");
  EXPECT_EQ(omp_key_of([&] { omp_commit_models_text(yml, original, next, nullptr); }), "omp.errors.externalChange");
  EXPECT_EQ(read_file(yml), original + "# hand edit\n");

  // The row save fails: the old bytes come back and the save's error passes.
  put(yml, original);
  AppError e = error_of([&] {
    omp_commit_models_text(yml, original, next, [&] {
      EXPECT_EQ(read_file(yml), next);
      throw AppError::database("disk full");
    });
  });
  EXPECT_EQ(e.kind(), AppError::Kind::Database);
  EXPECT_EQ(read_file(yml), original);

  // With no file before, the rollback removes it.
  sfs::remove(yml);
  EXPECT_EQ(error_of([&] { omp_commit_models_text(yml, std::nullopt, next, [] { throw AppError::database("x"); }); })
                .kind(),
            AppError::Kind::Database);
  EXPECT_FALSE(sfs::exists(yml));

  // Changed again meanwhile: the rollback refuses and leaves the file alone.
  put(yml, original);
  EXPECT_EQ(omp_key_of([&] {
              omp_commit_models_text(yml, original, next, [&] {
                put(yml, next + "# edited meanwhile\n");
                throw AppError::database("x");
              });
            }),
            "omp.errors.rollbackConflict");
  EXPECT_EQ(read_file(yml), next + "# edited meanwhile\n");

  // Any other failure of the step rolls back as well and goes on as it was.
  put(yml, original);
  EXPECT_THROW(omp_commit_models_text(yml, original, next, [] { throw std::logic_error("bug"); }), std::logic_error);
  EXPECT_EQ(read_file(yml), original);
}

TEST_F(OmpModelsTest, ChangesRunTheStepUnderTheFileAndRemoveEntries) {
  put(yml, "providers:\n  a:\n    baseUrl: https://a\n  b:\n    baseUrl: https://b\n");
  int steps = 0;
  omp_apply_provider_change("a", nullptr, false, [&] { ++steps; });
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(read_file(yml), "providers:\n  b:\n    baseUrl: https://b\n");

  const json::value entry = J(R"({"baseUrl":"https://b2"})");
  EXPECT_EQ(error_of([&] {
              omp_apply_provider_change("b", &entry, false, [] { throw AppError::database("locked"); });
            }).text(),
            "locked");
  EXPECT_EQ(read_file(yml), "providers:\n  b:\n    baseUrl: https://b\n");
}

}  // namespace
}  // namespace vellmar::tools
