// The small session, content and tool-writer routines kept beside the database code.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "database/session_helpers.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::TempDir;
using vellmar::testing::write_file;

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

}  // namespace
}  // namespace vellmar::database
