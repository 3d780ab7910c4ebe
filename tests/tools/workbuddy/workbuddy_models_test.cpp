#include "tools/workbuddy/workbuddy_models.h"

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

class WorkBuddyModels : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv env{"WORKBUDDY_CONFIG_DIR", nullptr};
  sfs::path path = get_workbuddy_models_path();

  std::string compact() { return json::to_compact(json::parse(read_file(path))); }
  void put(std::string_view id, std::string_view card) { workbuddy_sync_live(id, J(card)); }
};

TEST_F(WorkBuddyModels, CardIntoNoFileWritesMarkedEntries) {
  put("p1", R"({"vendor":"V","url":"https://x.example","apiKey":"k","models":[{"id":"m1"}]})");
  EXPECT_EQ(read_file(path),
            "{\n  \"models\": [\n    {\n      \"id\": \"m1\",\n      \"vendor\": \"V\",\n      \"url\": "
            "\"https://x.example\",\n      \"apiKey\": \"k\",\n      \"name\": \"V\",\n      "
            "\"zqVarnelProviderId\": \"p1\"\n    }\n  ]\n}\n");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(WorkBuddyModels, ValidationMessages) {
  struct Case {
    const char* card;
    const char* message;
  };
  const Case cases[] = {
      {R"("x")", "Add at least one WorkBuddy model"},
      {R"({"url":"https://a.example"})", "Add at least one WorkBuddy model"},
      {R"({"models":[]})", "Add at least one WorkBuddy model"},
      {R"({"url":"https://a.example","models":[{"id":"  "}]})", "Every WorkBuddy model needs a model ID"},
      {R"({"url":"https://a.example","models":[{"id":"m"},{"id":" m "}]})", "Duplicate WorkBuddy model ID 'm'"},
      {R"({"models":[{"id":"m"}]})", "Enter a valid WorkBuddy endpoint URL"},
      {R"({"url":"ftp://a.example","models":[{"id":"m"}]})", "Enter a valid WorkBuddy endpoint URL"},
      {R"({"url":"https://a.example","models":[{"id":"m","url":5}]})", "Enter a valid WorkBuddy endpoint URL"},
      {R"({"url":"https://a.example","models":[{"id":"m"}]})", nullptr},
      {R"({"models":[{"id":"m","url":" ${WB_URL} "}]})", nullptr},
  };
  for (const Case& c : cases) {
    if (c.message) {
      AppError e = error_of([&] { workbuddy_validate_settings(J(c.card)); });
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput) << c.card;
      EXPECT_EQ(e.text(), c.message) << c.card;
    } else {
      EXPECT_NO_THROW(workbuddy_validate_settings(J(c.card))) << c.card;
    }
  }
}

TEST_F(WorkBuddyModels, RewriteReplacesOnlyTheCardsEntriesAndTracksAvailableModels) {
  write_file(path, R"({"theme":"dark","availableModels":["hand","a"],"models":[
    {"id":"a","zqVarnelProviderId":"p1"},{"id":"hand"},{"id":"o","zqVarnelProviderId":"p2"},
    {"id":"b","zqVarnelProviderId":"p1"}]})");
  put("p1", R"({"url":"https://x.example","models":[{"id":"c","zqVarnelProviderId":"p9"},{"id":"b","name":"B"}]})");
  EXPECT_EQ(compact(),
            R"({"theme":"dark","availableModels":["hand","c","b"],"models":[{"id":"hand"},)"
            R"({"id":"o","zqVarnelProviderId":"p2"},{"id":"c","url":"https://x.example","zqVarnelProviderId":"p1"},)"
            R"({"id":"b","name":"B","url":"https://x.example","zqVarnelProviderId":"p1"}]})");

  auto live = workbuddy_read_live_models();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live["p1"].size(), 2u);
  EXPECT_EQ(live["p2"].size(), 1u);

  // Removal takes the card's entries and their ids out of the non-empty availableModels.
  workbuddy_remove_live("p1");
  EXPECT_EQ(compact(),
            R"({"theme":"dark","availableModels":["hand"],"models":[{"id":"hand"},{"id":"o","zqVarnelProviderId":"p2"}]})");
}

TEST_F(WorkBuddyModels, DuplicateModelOfAnotherCardOrHandMadeIsRefusedAndFileKept) {
  const std::string before = R"({"models":[{"id":"own","zqVarnelProviderId":"p2"},{"id":"hand"}]})";
  write_file(path, before);
  for (const char* id : {"own", "hand"}) {
    AppError e = error_of([&] { put("p1", std::string(R"({"url":"https://x.example","models":[{"id":")") + id + "\"}]}"); });
    EXPECT_EQ(e.key(), "workbuddy.model.duplicate");
    EXPECT_EQ(e.en(), std::string("WorkBuddy doesn't support adding the same model more than once yet; model '") + id +
                          "' is already in another card");
    EXPECT_EQ(e.zh(), std::string("WorkBuddy 暂时不支持同一个模型添加多次，模型「") + id + "」已在别的卡里");
  }
  EXPECT_EQ(read_file(path), before);
}

TEST_F(WorkBuddyModels, FileShapes) {
  // A bare array is rewritten as an object; a byte-order mark is ignored.
  write_file(path, "\xEF\xBB\xBF[{\"id\":\"hand\"}]");
  put("p1", R"({"url":"https://x.example","models":[{"id":"m"}]})");
  EXPECT_EQ(compact(), R"({"models":[{"id":"hand"},{"id":"m","url":"https://x.example","zqVarnelProviderId":"p1"}]})");

  write_file(path, R"("text")");
  EXPECT_EQ(error_of([&] { workbuddy_read_live_models(); }).text(), "WorkBuddy models.json must be a JSON object");
  write_file(path, R"({"models":{}})");
  EXPECT_EQ(error_of([&] { put("p1", R"({"url":"https://x.example","models":[{"id":"m"}]})"); }).text(),
            "WorkBuddy models.json \"models\" must be an array");
  EXPECT_EQ(read_file(path), R"({"models":{}})");
  write_file(path, R"({"models":[,]})");
  EXPECT_EQ(error_of([&] { workbuddy_read_live_models(); }).kind(), AppError::Kind::Json);
}

TEST_F(WorkBuddyModels, RemovingACardThatOwnsNothingOrHasNoFileWritesNothing) {
  workbuddy_remove_live("p1");
  EXPECT_FALSE(sfs::exists(path.parent_path()));
  const std::string before = "{ \"models\" : [ {\"id\":\"hand\"} ] }";
  write_file(path, before);
  workbuddy_remove_live("p1");
  EXPECT_EQ(read_file(path), before);
}

TEST_F(WorkBuddyModels, RemovalReportsAnUnreadableFileInsteadOfSucceeding) {
  // A folder variable naming a plain file: the models file is absent (ENOTDIR), which is a success.
  write_file(home / "plain", "x");
  {
    ScopedEnv dir{"WORKBUDDY_CONFIG_DIR", (home / "plain").c_str()};
    EXPECT_NO_THROW(workbuddy_remove_live("p1"));
  }
  // A link loop cannot be looked at: that is an error, not "absent".
  sfs::create_directories(path.parent_path());
  sfs::create_symlink(path, path);
  EXPECT_EQ(error_of([] { workbuddy_remove_live("p1"); }).kind(), AppError::Kind::Io);
}

TEST_F(WorkBuddyModels, OwnerListing) {
  write_file(path, R"({"models":[{"id":" a ","zqVarnelProviderId":"p1"},{"id":"b","zqVarnelProviderId":5},{"name":"x"},7]})");
  std::string listed;
  for (const auto& owner : workbuddy_list_model_owners()) listed += json::to_compact(owner.to_json());
  EXPECT_EQ(listed, R"({"id":"a","owner":"p1"}{"id":"b","owner":null})");
}

}  // namespace
