// The small session, content and tool-writer routines kept beside the database code.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "mode/session_helpers.h"
#include "mode/stack.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::TempDir;
using vellmar::testing::write_file;
using mode::claude_desktop_stack_models;
using mode::collect_jsonl_files;
using mode::extract_ai_title;
using mode::extract_model_id;
using mode::read_media_source;
using mode::read_storage_part_file;

TEST(SessionHelpers, CollectJsonlFilesOneLevelDown) {
  TempDir dir;
  EXPECT_TRUE(collect_jsonl_files(dir / "missing").empty());
  write_file(dir / "top.jsonl", "{}");
  write_file(dir / "s1" / "a.jsonl", "{}");
  write_file(dir / "s1" / "b.JSONL", "{}");
  write_file(dir / "s1" / "deep" / "c.jsonl", "{}");
  sfs::create_directories(dir / "s2" / "d.jsonl");
  auto files = collect_jsonl_files(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], dir / "s1" / "a.jsonl");
}

TEST(SessionHelpers, AiTitle) {
  EXPECT_EQ(extract_ai_title(json::parse(R"({"type":"ai-title","aiTitle":"  Fix the bug \n"})")), "Fix the bug");
  EXPECT_FALSE(extract_ai_title(json::parse(R"({"type":"ai-title","aiTitle":"   "})")));
  EXPECT_FALSE(extract_ai_title(json::parse(R"({"type":"ai-title","aiTitle":5})")));
  EXPECT_FALSE(extract_ai_title(json::parse(R"({"type":"user","aiTitle":"x"})")));
}

TEST(SessionHelpers, StoragePartFiles) {
  TempDir dir;
  const auto root = dir / "storage";
  write_file(root / "part" / "msg_1" / "prt_1.json", R"({"text":"hi"})");
  write_file(root / "part" / "msg_1" / "arr.json", "[1,2]");
  write_file(root / "part" / "msg_1" / "empty.json", "");
  write_file(root / "part" / "msg_1" / "bad.json", "{");
  write_file(dir / "storage-other" / "x.json", "{}");
  auto ok = read_storage_part_file(root, root / "part" / "msg_1" / "prt_1.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, "part/msg_1/prt_1.json");
  EXPECT_EQ(json::to_compact(ok->second), R"({"text":"hi"})");
  EXPECT_TRUE(read_storage_part_file(root, root / "part" / "msg_1" / "arr.json"));
  EXPECT_FALSE(read_storage_part_file(root, root / "part" / "msg_1" / "empty.json"));
  EXPECT_FALSE(read_storage_part_file(root, root / "part" / "msg_1" / "bad.json"));
  EXPECT_FALSE(read_storage_part_file(root, dir / "storage-other" / "x.json"));
}

TEST(SessionHelpers, MediaSourceAndModelId) {
  auto m = read_media_source(R"({"type":"base64","media_type":"image/png","data":"AAA","cache_control":{}})");
  EXPECT_EQ(m.type, "base64");
  EXPECT_EQ(m.data, "AAA");
  try {
    read_media_source(R"({"data":"a","data":"b"})");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "duplicate field `data`");
  }
  EXPECT_EQ(json::to_compact(*extract_model_id(json::parse(R"({"modelId":" \tgemini-x\t "})"))), R"("gemini-x")");
  for (const char* bad : {R"({"modelId":""})", R"({"modelId":"   "})", R"({"modelId":5})", R"("text")", R"({})"})
    EXPECT_FALSE(extract_model_id(json::parse(bad))) << bad;
}


// A Claude Desktop provider in proxy mode with one route per model.
model::Provider desktop_provider(const std::string& id, const std::vector<std::string>& models) {
  model::Provider p;
  p.id_ = id;
  p.name_ = "Name " + id;
  p.settings_config_ = json::parse(R"({"env":{}})");
  p.meta_.emplace();
  p.meta_->claude_desktop_mode_ = model::ClaudeDesktopMode::Proxy;
  for (std::size_t i = 0; i < models.size(); ++i) {
    p.meta_->claude_desktop_model_routes_["r" + std::to_string(i)] = {models[i], std::nullopt, std::nullopt};
  }
  return p;
}

class DesktopStackModels : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  Database db = Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void write_live_state(const std::string& text) { write_file(home / ".vellmar" / "live-state.json", text); }
  void sql(const char* text) {
    auto conn = db.lock_conn();
    exec(conn, text);
  }
};

// Outside stack mode the database is never read: here it has no providers table at all.
TEST_F(DesktopStackModels, EmptyOutsideStackMode) {
  sql("DROP TABLE providers");
  const std::string stack = R"("stack":{"enabled":true,"members":["m1"],"keys":{"a":"m1"}})";
  for (const std::string& state : std::vector<std::string>{
           "",  // no file
           R"({"apps":{}})",
           R"({"apps":{"claude-desktop":{"mode":"direct",)" + stack + "}}}",
           R"({"apps":{"claude-desktop":{"mode":"proxy","stack":{"members":["m1"],"keys":{"a":"m1"}}}}})",
           R"({"apps":{"claude":{"mode":"proxy",)" + stack + "}}}",
       }) {
    SCOPED_TRACE(state);
    if (!state.empty()) write_live_state(state);
    EXPECT_TRUE(claude_desktop_stack_models(db).empty());
  }
  // in stack mode the same database fails the call
  write_live_state(R"({"apps":{"claude-desktop":{"mode":"proxy",)" + stack + "}}}");
  EXPECT_THROW(claude_desktop_stack_models(db), AppError);
}

TEST_F(DesktopStackModels, PublishesMembersInStackOrder) {
  ProviderTable(db).save_provider(model::AppType::ClaudeDesktop, desktop_provider("route", {"r-model"}));
  ProviderTable(db).save_provider(model::AppType::ClaudeDesktop, desktop_provider("m1", {"glm-4.6", "glm-4.5-air"}));
  ProviderTable(db).save_provider(model::AppType::ClaudeDesktop, desktop_provider("m2", {"glm-4.6"}));
  ProviderTable(db).save_provider(model::AppType::ClaudeDesktop, desktop_provider("m3", {"kimi-k2"}));
  ProviderTable(db).save_provider(model::AppType::ClaudeDesktop, desktop_provider("nokey", {"x"}));
  // m1 and m2 stand under keys whose ids for glm-4.6 are the same; "nokey" has no key, "gone" no row
  write_live_state(R"({"apps":{"claude-desktop":{"mode":"proxy","proxy_route":"route","stack":{"enabled":true,
      "members":["m3","route","nokey","m1","gone","m2"],
      "keys":{"k3800":"m2","k56":"m1","route":"route","z":"m3","g":"gone"}}}}})");

  vellmar::testing::LogCapture logs;
  auto models = claude_desktop_stack_models(db);
  std::vector<std::string> got;
  for (const auto& m : models) got.push_back(m.id_ + " " + m.model_ + " " + m.text_);
  EXPECT_EQ(got, (std::vector<std::string>{
                     mode::claude_desktop_stack_model_id("z", "kimi-k2") + " kimi-k2 Name m3 / kimi-k2",
                     "claude-fable-zqv-718098 glm-4.6 Name m1 / glm-4.6",
                     mode::claude_desktop_stack_model_id("k56", "glm-4.5-air") + " glm-4.5-air Name m1 / glm-4.5-air",
                 }));
  EXPECT_EQ(models[0].provider_name_, "Name m3");
  EXPECT_EQ(logs.warnings(), (std::vector<std::string>{
                                 "claude-desktop 的 Stack 模型成员 nokey 没有登记 key，跳过",
                                 "Claude Desktop 聚合模型 glm-4.6 的 id claude-fable-zqv-718098 与前面的模型重复，不发布",
                             }));
}

TEST_F(DesktopStackModels, UnreadableLiveStateFails) {
  sfs::create_directories(home / ".vellmar" / "live-state.json");
  EXPECT_THROW(claude_desktop_stack_models(db), AppError);
  // a damaged file is set aside instead, and Claude Desktop counts as not stacked
  sfs::remove(home / ".vellmar" / "live-state.json");
  write_live_state("{oops");
  EXPECT_TRUE(claude_desktop_stack_models(db).empty());
}

}  // namespace
}  // namespace vellmar::database
