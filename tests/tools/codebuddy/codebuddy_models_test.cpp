#include "tools/codebuddy/codebuddy_models.h"

#include <gtest/gtest.h>

#include <filesystem>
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

class CodeBuddyModels : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv env{"CODEBUDDY_CONFIG_DIR", nullptr};
  sfs::path path = get_codebuddy_models_path();
  sfs::path settings = get_codebuddy_settings_path();

  std::string compact() { return json::to_compact(json::parse(read_file(path))); }
};

TEST_F(CodeBuddyModels, ValidationMessages) {
  struct Case {
    const char* id;
    const char* settings;
    const char* message;
  };
  const Case cases[] = {
      {" m", R"({"url":"https://a.example"})", "Enter a CodeBuddy model ID without leading or trailing spaces"},
      {"m\tx", R"({"url":"https://a.example"})", "Enter a CodeBuddy model ID without leading or trailing spaces"},
      {"m", "[]", "CodeBuddy model configuration must be a JSON object"},
      {"m", R"({"url":"ftp://a.example"})", "Enter a valid CodeBuddy endpoint URL"},
      {"m", R"({"url":"https://a.example","vendor":1})", "CodeBuddy model field \"vendor\" must be a string"},
      {"m", R"({"url":"https://a.example","maxOutputTokens":0})",
       "CodeBuddy model field \"maxOutputTokens\" must be a positive integer"},
      {"m", R"({"url":"https://a.example","maxInputTokens":1.5})",
       "CodeBuddy model field \"maxInputTokens\" must be a positive integer"},
      {"m", R"({"url":"https://a.example","supportsImages":"yes"})",
       "CodeBuddy model field \"supportsImages\" must be true or false"},
      {"m", R"({"url":"${CB_URL}","maxInputTokens":8,"supportsImages":true})", nullptr},
      {"m ", R"({"url":"https://a.example"})", "Enter a CodeBuddy model ID without leading or trailing spaces"},
      {"m\n2", R"({"url":"https://a.example"})", "Enter a CodeBuddy model ID without leading or trailing spaces"},
      {"m\u0085", R"({"url":"https://a.example"})", "Enter a CodeBuddy model ID without leading or trailing spaces"},
      {"  ", "[]", "Enter a CodeBuddy model ID without leading or trailing spaces"},
      {"m", R"([{"url":"ftp://x"}])", "CodeBuddy model configuration must be a JSON object"},
      {"m", R"({"name":"n"})", "Enter a valid CodeBuddy endpoint URL"},
      {"m", R"({"url":"example.com:8080"})", "Enter a valid CodeBuddy endpoint URL"},
      {"m", R"({"url":"https://a.example","maxOutputTokens":null})",
       "CodeBuddy model field \"maxOutputTokens\" must be a positive integer"},
      {"m", R"({"url":"https://a.example","maxOutputTokens":1.5})",
       "CodeBuddy model field \"maxOutputTokens\" must be a positive integer"},
      {"m", R"({"url":"https://a.example","supportsImages":"true"})",
       "CodeBuddy model field \"supportsImages\" must be true or false"},
      {"m", R"({"url":"https://a.example","name":1,"maxInputTokens":0})", "CodeBuddy model field \"name\" must be a string"},
      {"my model 2", R"({"url":"  https://a.example/v1  ","api":"openai","supportsReasoning":false})", nullptr},
      {"m", R"({"url":"${BASE}not a url"})", nullptr},
  };
  for (const Case& c : cases) {
    if (c.message) {
      AppError e = error_of([&] { codebuddy_validate_model(c.id, J(c.settings)); });
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput) << c.settings;
      EXPECT_EQ(e.text(), c.message) << c.settings;
    } else {
      EXPECT_NO_THROW(codebuddy_validate_model(c.id, J(c.settings)));
    }
  }
  // A refused model writes nothing.
  EXPECT_THROW(codebuddy_sync_live("m", J(R"({"url":"nope"})")), AppError);
  EXPECT_FALSE(sfs::exists(path));
}

TEST_F(CodeBuddyModels, WritesKeepTheLayoutAndAvailableModelsOnlyGrowsOnAdd) {
  codebuddy_sync_live("m1", J(R"({"url":"https://a.example","name":"One"})"));
  EXPECT_EQ(compact(), R"({"models":[{"url":"https://a.example","name":"One","id":"m1"}]})");

  const std::string hand =
      "{\n  // not allowed\n}";
  write_file(path,
             "\xEF\xBB\xBF{\n  \"availableModels\": [\"a\"],\n  \"models\": [\n    {\"id\": \" m1 \", \"url\": \"u\"}\n  ],\n"
             "  \"extra\":   true\n}\n");
  codebuddy_sync_live("m2", J(R"({"url":"https://b.example"})"));
  codebuddy_sync_live("m1", J(R"({"url":"https://c.example"})"));
  EXPECT_EQ(compact(),
            R"({"availableModels":["a","m2"],"models":[{"id":"m1","url":"https://c.example"},)"
            R"({"url":"https://b.example","id":"m2"}],"extra":true})");
  EXPECT_NE(read_file(path).find("\"extra\":   true"), std::string::npos);

  // The same content again is no change: the file is not rewritten.
  std::string before = read_file(path);
  sfs::last_write_time(path, sfs::file_time_type::clock::now() - std::chrono::hours(1));
  auto stamp = sfs::last_write_time(path);
  codebuddy_sync_live("m1", J(R"({"url":"https://c.example"})"));
  EXPECT_EQ(sfs::last_write_time(path), stamp);
  EXPECT_EQ(read_file(path), before);

  // Comments are refused and the file is left alone.
  write_file(path, hand);
  EXPECT_EQ(error_of([] { codebuddy_read_live_models(); }).text(),
            "CodeBuddy models.json is not valid JSON (comments and trailing commas are not supported)");
  EXPECT_EQ(error_of([&] { codebuddy_sync_live("m", J(R"({"url":"https://a.example"})")); }).kind(),
            AppError::Kind::Config);
  EXPECT_EQ(read_file(path), hand);
  write_file(path, "[]");
  EXPECT_EQ(error_of([] { codebuddy_read_live_models(); }).text(), "Invalid CodeBuddy models.json");
  write_file(path, R"({"models":{}})");
  EXPECT_EQ(error_of([] { codebuddy_read_live_models(); }).text(), "CodeBuddy models.json \"models\" must be an array");
}

TEST_F(CodeBuddyModels, RemovalGuardsTheSelectedModel) {
  write_file(path, R"({"availableModels":["m","n"],"models":[{"id":"m"},{"id":"n"},{"id":"o"}]})");
  for (const char* selected : {R"({"model":"custom-local:m"})", R"({"model":"m"})"}) {
    write_file(settings, selected);
    EXPECT_EQ(error_of([] { codebuddy_remove_live("m"); }).text(),
              "Select another default model in CodeBuddy before removing this model");
  }
  write_file(settings, R"({"model":"custom-local:n"})");
  codebuddy_remove_live("m");
  EXPECT_EQ(compact(), R"({"availableModels":["m","n"],"models":[{"id":"n"},{"id":"o"}]})");
  codebuddy_remove_live("absent");
  EXPECT_EQ(compact(), R"({"availableModels":["m","n"],"models":[{"id":"n"},{"id":"o"}]})");
  EXPECT_EQ(error_of([] { codebuddy_write_models(get_codebuddy_models_path(), get_codebuddy_settings_path(), "n",
                                                 J("{}"), true); })
                .text(),
            "CodeBuddy model 'n' already exists");
}

TEST_F(CodeBuddyModels, RemovalWithoutFileCreatesNothingAndLiveReadFirstWins) {
  codebuddy_remove_live("m");
  EXPECT_FALSE(sfs::exists(path.parent_path()));
  write_file(path, R"({"models":[{"id":"b","v":1},{"id":"a"},{"id":"b","v":2},{"name":"x"}]})");
  EXPECT_EQ(json::to_compact(codebuddy_read_live_models()), R"({"b":{"id":"b","v":1},"a":{"id":"a"}})");
  sfs::remove(path);
  sfs::create_symlink(path, path);
  EXPECT_EQ(error_of([] { codebuddy_remove_live("m"); }).kind(), AppError::Kind::Io);
}

}  // namespace
