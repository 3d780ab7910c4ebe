#include "tools/mcode/mcode_config.h"

#include <gtest/gtest.h>

#include <chrono>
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
namespace yaml = vellmar::formats::yaml;

class McodeConfig : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv a{"VOZIRID_DATA_DIR", nullptr};
  ScopedEnv b{"VARUD_DATA_DIR", nullptr};
  sfs::path path = get_mcode_config_path();
  sfs::path lock_dir = sfs::path(path.string() + ".lock");

  // custom_provider as compact JSON.
  std::string providers() {
    auto read = yaml::read_document(read_file(path));
    return json::to_compact(*yaml::to_json(*read.value->get("custom_provider")));
  }
  void write(std::string_view key, std::optional<std::string_view> entry, bool reject = false) {
    std::optional<json::value> value;
    if (entry) value = J(*entry);
    mcode_write_config(path, key, value, reject);
  }
};

TEST_F(McodeConfig, Validation) {
  struct Case {
    const char* id;
    const char* settings;
    const char* message;
  };
  const char* good = R"({"options":{"baseURL":"https://a.example","apiKey":"k"},"models":{"m":{}}})";
  const Case cases[] = {
      {"a b", good, "MCode provider key must contain letters, digits, '-' or '_'"},
      {"", good, "MCode provider key must contain letters, digits, '-' or '_'"},
      {"p", R"({"api":"gemini","options":{"baseURL":"https://a.example","apiKey":"k"},"models":{"m":{}}})",
       "Select a supported MCode API format"},
      {"p", R"({"options":{"baseURL":"ftp://a.example","apiKey":"k"},"models":{"m":{}}})", "Enter a valid MCode endpoint URL"},
      {"p", R"({"options":{"baseURL":"https://a.example","apiKey":"  "},"models":{"m":{}}})", "Enter an API key"},
      {"p", R"({"options":{"baseURL":"https://a.example","apiKey":"k"},"models":{" ":{}}})", "Add at least one MCode model"},
      {"p", R"({"options":{"baseURL":"https://a.example","apiKey":"k"},"models":{}})", "Add at least one MCode model"},
      {"p_1-x", good, nullptr},
      {"a.b", good, "MCode provider key must contain letters, digits, '-' or '_'"},
      {"p", R"({"api":7,"options":{"baseURL":"https://a.example","apiKey":"k"},"models":{"m":{}}})",
       "Select a supported MCode API format"},
      {"p", R"({"options":{"apiKey":"k"},"models":{"m":{}}})", "Enter a valid MCode endpoint URL"},
      {"p", R"({"options":{"baseURL":"https://a.example","apiKey":5},"models":{"m":{}}})", "Enter an API key"},
      {"p", R"({"options":{"baseURL":"https://a.example","apiKey":"k"}})", "Add at least one MCode model"},
      {"My_Relay", R"({"api":"openai-responses","options":{"baseURL":"http://127.0.0.1:3000/v1","apiKey":"k"},"models":{"m":null}})",
       nullptr},
  };
  for (const Case& c : cases) {
    if (c.message) {
      AppError e = error_of([&] { validate_mcode_provider(c.id, J(c.settings)); });
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
      EXPECT_EQ(e.text(), c.message) << c.settings;
    } else {
      EXPECT_NO_THROW(validate_mcode_provider(c.id, J(c.settings)));
    }
  }
}

TEST_F(McodeConfig, WritesIntoAMissingFileAndRemovesKeepingTheOthers) {
  write("p1", R"({"name":"One"})");
  EXPECT_EQ(providers(), R"({"p1":{"name":"One"}})");
  EXPECT_FALSE(sfs::exists(lock_dir));
  write("p2", "{}");
  write("p3", "{}");
  write("p1", R"({"name":"Uno"})");
  EXPECT_EQ(providers(), R"({"p1":{"name":"Uno"},"p2":{},"p3":{}})");
  // The last entry takes the removed one's place.
  write("p1", std::nullopt);
  EXPECT_EQ(providers(), R"({"p3":{},"p2":{}})");
  EXPECT_EQ(error_of([&] { write("p2", "{}", true); }).text(), "MCode provider key 'p2' already exists");
}

TEST_F(McodeConfig, RefusalsLeaveTheFileUntouched) {
  const std::string text =
      "defaultModel: custom_provider:p1/m1\ndefaultLightModel: custom_provider:p10/m9\ncustom_provider:\n"
      "  p1:\n    models:\n      m1: {}\n  acct:\n    kind: deepseek\n  own:\n    kind: custom\n";
  write_file(path, text);
  const char* blocked = "Select another default model in MCode before removing this model or provider";
  const std::optional<std::string_view> refused[] = {
      std::nullopt, R"({"enabled":false,"models":{"m1":{}}})", R"({"models":{"m2":{}}})",
      R"({"models":{"m1":{"enabled":false}}})", R"("x")"};
  for (const auto& entry : refused) EXPECT_EQ(error_of([&] { write("p1", entry); }).text(), blocked);
  EXPECT_EQ(error_of([&] { write("acct", "{}"); }).text(), "MCode owns this account provider");
  EXPECT_EQ(error_of([&] { write("acct", std::nullopt); }).text(), "MCode owns this account provider");
  EXPECT_EQ(read_file(path), text);
  // p10's default does not concern p1; a custom kind may change.
  write("p1", R"({"models":{"m1":{"enabled":true}}})");
  write("own", std::nullopt);
  EXPECT_EQ(providers(), R"({"p1":{"models":{"m1":{"enabled":true}}},"acct":{"kind":"deepseek"}})");

  write_file(path, "custom_provider: [1]\n");
  EXPECT_EQ(error_of([&] { write("p", "{}"); }).text(), "Invalid MCode custom_provider configuration");
  write_file(path, "- a\n");
  EXPECT_EQ(error_of([&] { write("p", "{}"); }).text(), "MCode configuration must be a mapping");
  write_file(path, "a: [\n");
  EXPECT_EQ(error_of([&] { write("p", "{}"); }).text(), "Invalid MCode YAML configuration");
  EXPECT_FALSE(sfs::exists(lock_dir));
}

TEST_F(McodeConfig, LockDirectoryIsRespectedUntilStale) {
  write_file(path, "custom_provider: {}\n");
  sfs::create_directory(lock_dir);
  sfs::last_write_time(lock_dir, sfs::file_time_type::clock::now() - std::chrono::seconds(5));
  AppError busy = error_of([&] { write("p", "{}"); });
  EXPECT_EQ(busy.kind(), AppError::Kind::Conflict);
  EXPECT_EQ(busy.text(), mcode_busy_message);
  EXPECT_EQ(read_file(path), "custom_provider: {}\n");
  EXPECT_TRUE(sfs::exists(lock_dir));

  sfs::last_write_time(lock_dir, sfs::file_time_type::clock::now() - std::chrono::seconds(11));
  write("p", "{}");
  EXPECT_EQ(providers(), R"({"p":{}})");
  EXPECT_FALSE(sfs::exists(lock_dir));
}

TEST_F(McodeConfig, RemoveLiveWithoutFileCreatesNothing) {
  mcode_remove_live("p");
  EXPECT_FALSE(sfs::exists(path));
  write("p", "{}");
  mcode_remove_live("p");
  EXPECT_EQ(providers(), "{}");
}

}  // namespace
