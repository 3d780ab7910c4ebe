#include "tools/json_file_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "settings/tool_dirs.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace vellmar::mcp {
using namespace vellmar::tools;
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

namespace sfs = std::filesystem;

// The file's value in compact form: member order shows, layout does not.
std::string compact_file(const sfs::path& p) { return json::to_compact(json::parse(read_file(p))); }

class JsonFileMcpTest : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv kimi_env{"KIMI_CODE_HOME", nullptr};
  ScopedEnv vozirid_env{"VOZIRID_DATA_DIR", nullptr};
  ScopedEnv varud_env{"VARUD_DATA_DIR", nullptr};
  sfs::path kimi_path = home / ".kimi-code/mcp.json";
  sfs::path mcode_path = home / ".vozirid/mcp.json";

  void write(const JsonFileMcpAdapter& adapter, const sfs::path& path, std::string_view id, const char* definition) {
    if (!definition) return write_json_file_mcp_entry(adapter, path, id, nullptr);
    json::value v = json::parse(definition);
    write_json_file_mcp_entry(adapter, path, id, &v);
  }
};

TEST_F(JsonFileMcpTest, PathsFollowTheToolDirectories) {
  EXPECT_EQ(get_kimi_mcp_path(), kimi_path);
  EXPECT_EQ(get_mcode_mcp_path(), mcode_path);
  EXPECT_EQ(KIMI_CODE_MCP_ADAPTER.path(), kimi_path);
  EXPECT_EQ(MCODE_MCP_ADAPTER.path(), mcode_path);
  {
    ScopedEnv kimi("KIMI_CODE_HOME", "/opt/kimi");
    ScopedEnv blank("VOZIRID_DATA_DIR", "   ");
    ScopedEnv varud("VARUD_DATA_DIR", " /data/varud ");
    EXPECT_EQ(get_kimi_mcp_path(), sfs::path("/opt/kimi/mcp.json"));
    EXPECT_EQ(get_mcode_mcp_path(), sfs::path("/data/varud/mcp.json"));
  }
  {
    ScopedEnv vozirid("VOZIRID_DATA_DIR", "/data/vozirid");
    ScopedEnv varud("VARUD_DATA_DIR", "/data/varud");
    EXPECT_EQ(get_mcode_dir(), sfs::path("/data/vozirid"));
  }
  EXPECT_NE(&KIMI_CODE_MCP_ADAPTER.lock, &MCODE_MCP_ADAPTER.lock);
}

TEST_F(JsonFileMcpTest, UpsertWritesEachToolsEntryForm) {
  struct Case {
    const JsonFileMcpAdapter* adapter;
    const char* before;  // nullptr: no file
    const char* definition;
    const char* after;
  };
  const Case cases[] = {
      // Kimi Code: no "type"; a stdio entry is marked by its command, an http one by its url. Taking
      // "type" out moves the definition's last key into its place.
      {&KIMI_CODE_MCP_ADAPTER, nullptr, R"({"type":"stdio","command":"npx","args":["-y","srv"]})",
       R"({"mcpServers":{"s":{"args":["-y","srv"],"command":"npx","enabled":true}}})"},
      {&KIMI_CODE_MCP_ADAPTER, nullptr, R"({"type":"sse","url":"https://h/sse"})",
       R"({"mcpServers":{"s":{"url":"https://h/sse","transport":"sse","enabled":true}}})"},
      {&KIMI_CODE_MCP_ADAPTER, nullptr, R"({"type":"streamable-http","url":"https://h/mcp"})",
       R"({"mcpServers":{"s":{"url":"https://h/mcp","enabled":true}}})"},
      // VoziRid Code: the definition exactly as stored.
      {&MCODE_MCP_ADAPTER, nullptr, R"({"type":"sse","url":"https://h/sse"})",
       R"({"mcpServers":{"s":{"type":"sse","url":"https://h/sse","enabled":true}}})"},
      {&MCODE_MCP_ADAPTER, nullptr, R"({"type":"streamable-http","url":"https://h/mcp"})",
       R"({"mcpServers":{"s":{"type":"streamable-http","url":"https://h/mcp","enabled":true}}})"},
      // Keys we do not own stay; a removed owned key's place goes to the entry's last key; "enabled" is
      // overwritten where it stands; a stale "transport" is owned by Kimi Code only.
      {&KIMI_CODE_MCP_ADAPTER,
       R"({"theme":"dark","mcpServers":{"a":{"command":"a"},"s":{"timeout":30,"command":"old","transport":"sse","enabled":false},"z":{"url":"u"}},"tail":1})",
       R"({"command":"new"})",
       R"({"theme":"dark","mcpServers":{"a":{"command":"a"},"s":{"timeout":30,"enabled":true,"command":"new"},"z":{"url":"u"}},"tail":1})"},
      {&MCODE_MCP_ADAPTER, R"({"mcpServers":{"s":{"timeout":30,"command":"old","transport":"sse","enabled":false}}})",
       R"({"command":"new"})",
       R"({"mcpServers":{"s":{"timeout":30,"enabled":true,"transport":"sse","command":"new"}}})"},
      // A root without "mcpServers" gets it last.
      {&MCODE_MCP_ADAPTER, R"({"other":{"k":[1,2]}})", R"({"command":"x","env":{"K":"v"}})",
       R"({"other":{"k":[1,2]},"mcpServers":{"s":{"command":"x","env":{"K":"v"},"enabled":true}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adapter->name) + " " + c.definition);
    const sfs::path path = c.adapter->path();
    sfs::remove(path);
    if (c.before) write_file(path, c.before);
    write(*c.adapter, path, "s", c.definition);
    EXPECT_EQ(compact_file(path), c.after);
  }
}

TEST_F(JsonFileMcpTest, WritesPrettyTwoSpaceTextWithoutFinalNewline) {
  write(KIMI_CODE_MCP_ADAPTER, kimi_path, "s", R"({"command":"run","args":["a"]})");
  EXPECT_EQ(read_file(kimi_path),
            "{\n  \"mcpServers\": {\n    \"s\": {\n      \"command\": \"run\",\n      \"args\": [\n        \"a\"\n"
            "      ],\n      \"enabled\": true\n    }\n  }\n}");
  // A file the adapter creates may hold tokens: owner-only. An existing file keeps its mode.
  EXPECT_EQ(sfs::status(kimi_path).permissions() & sfs::perms::all, sfs::perms::owner_read | sfs::perms::owner_write);
  write_file(mcode_path, "{}");
  sfs::permissions(mcode_path, sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read |
                                   sfs::perms::others_read);
  write(MCODE_MCP_ADAPTER, mcode_path, "s", R"({"command":"run"})");
  EXPECT_EQ(sfs::status(mcode_path).permissions() & sfs::perms::all,
            sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::others_read);
}

TEST_F(JsonFileMcpTest, RemoveTakesOutTheEntryAndAlwaysWrites) {
  write_file(kimi_path, R"({"mcpServers":{"a":{"command":"a"},"s":{"command":"s"},"b":{"command":"b"},"c":1}})");
  write(KIMI_CODE_MCP_ADAPTER, kimi_path, "s", nullptr);
  EXPECT_EQ(compact_file(kimi_path), R"({"mcpServers":{"a":{"command":"a"},"c":1,"b":{"command":"b"}}})");

  // An absent id is no error; the file is still written (here: laid out anew).
  write_file(kimi_path, R"({"mcpServers":{}, "x": true})");
  write(KIMI_CODE_MCP_ADAPTER, kimi_path, "s", nullptr);
  EXPECT_EQ(read_file(kimi_path), "{\n  \"mcpServers\": {},\n  \"x\": true\n}");

  // A missing file is created with an empty "mcpServers"; a root without one gets it.
  write(MCODE_MCP_ADAPTER, mcode_path, "s", nullptr);
  EXPECT_EQ(read_file(mcode_path), "{\n  \"mcpServers\": {}\n}");
  write_file(mcode_path, R"({"k":1})");
  write(MCODE_MCP_ADAPTER, mcode_path, "s", nullptr);
  EXPECT_EQ(compact_file(mcode_path), R"({"k":1,"mcpServers":{}})");
}

TEST_F(JsonFileMcpTest, BadFilesAndSpecsFailAndWriteNothing) {
  struct Case {
    const JsonFileMcpAdapter* adapter;
    std::string before;  // empty with `missing`: no file
    const char* definition;    // nullptr: remove
    const char* error;
  };
  const char* stdio = R"({"command":"run"})";
  const Case cases[] = {
      {&KIMI_CODE_MCP_ADAPTER, "// note\n{\"mcpServers\":{}}", stdio, "配置错误: Invalid Kimi Code MCP JSON"},
      {&MCODE_MCP_ADAPTER, "{\"mcpServers\":{},}", nullptr, "配置错误: Invalid MCode MCP JSON"},
      {&KIMI_CODE_MCP_ADAPTER, "", stdio, "配置错误: Invalid Kimi Code MCP JSON"},
      {&KIMI_CODE_MCP_ADAPTER, " \n\t", nullptr, "配置错误: Invalid Kimi Code MCP JSON"},
      {&KIMI_CODE_MCP_ADAPTER, "\xEF\xBB\xBF{\"mcpServers\":{}}", stdio, "配置错误: Invalid Kimi Code MCP JSON"},
      {&KIMI_CODE_MCP_ADAPTER, "[]", nullptr, "配置错误: Invalid Kimi Code mcpServers object"},
      {&MCODE_MCP_ADAPTER, R"({"mcpServers":[]})", stdio, "配置错误: Invalid MCode mcpServers object"},
      {&MCODE_MCP_ADAPTER, R"({"mcpServers":null})", nullptr, "配置错误: Invalid MCode mcpServers object"},
      {&KIMI_CODE_MCP_ADAPTER, R"({"mcpServers":{"s":"run"}})", stdio, "配置错误: Invalid Kimi Code MCP entry"},
      {&KIMI_CODE_MCP_ADAPTER, R"({"mcpServers":{"s":{"command":"x","timeout":1}}})", R"({"type":"stdio"})",
       "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
      {&MCODE_MCP_ADAPTER, R"({"mcpServers":{}})", R"({"type":"HTTP","url":"u"})",
       "MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
      // The transport key counts for Kimi Code only: a VoziRid Code definition with it is still stdio.
      {&KIMI_CODE_MCP_ADAPTER, R"({"mcpServers":{}})", R"({"transport":"sse"})",
       "MCP 校验失败: sse 类型的 MCP 服务器缺少 url 字段"},
      {&MCODE_MCP_ADAPTER, R"({"mcpServers":{}})", R"({"transport":"sse"})",
       "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
      {&MCODE_MCP_ADAPTER, R"({"mcpServers":{}})", "[1]", "MCP 校验失败: MCP 服务器连接定义必须为 JSON 对象"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const sfs::path path = c.adapter->path();
    write_file(path, c.before);
    EXPECT_EQ(error_display([&] { write(*c.adapter, path, "s", c.definition); }), c.error);
    EXPECT_EQ(read_file(path), c.before);
  }

  // Text that is not UTF-8 is an I/O error naming the file.
  write_file(kimi_path, "{\"mcpServers\":{\"s\":{\"command\":\"\xff\"}}}");
  EXPECT_EQ(error_display([&] { write(KIMI_CODE_MCP_ADAPTER, kimi_path, "s", nullptr); }).rfind("IO 错误: " + kimi_path.string(), 0),
            0u);
}

TEST_F(JsonFileMcpTest, NormalizeAndOwnedKeys) {
  struct Case {
    const JsonFileMcpAdapter* adapter;
    const char* entry;
    const char* normalized;
    const char* owned;
  };
  const Case cases[] = {
      {&KIMI_CODE_MCP_ADAPTER, R"({"url":"u","transport":"sse","type":"http","x":1})",
       R"({"url":"u","x":1,"type":"sse"})", R"({"url":"u","type":"sse"})"},
      {&KIMI_CODE_MCP_ADAPTER, R"({"url":"u","enabled":false})", R"({"url":"u","enabled":false,"type":"http"})",
       R"({"url":"u","type":"http"})"},
      {&KIMI_CODE_MCP_ADAPTER, R"({"transport":"streamable-http","url":"u"})", R"({"url":"u","type":"http"})",
       R"({"url":"u","type":"http"})"},
      {&MCODE_MCP_ADAPTER, R"({"command":"c","transport":"sse","args":[]})",
       R"({"command":"c","transport":"sse","args":[],"type":"stdio"})", R"({"command":"c","args":[],"type":"stdio"})"},
      {&MCODE_MCP_ADAPTER, R"({"type":7,"headers":{}})", R"({"type":7,"headers":{}})", R"({"type":7,"headers":{}})"},
      {&MCODE_MCP_ADAPTER, R"("text")", R"("text")", R"("text")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    json::value entry = json::parse(c.entry);
    EXPECT_EQ(json::to_compact(normalize_json_file_mcp_entry(*c.adapter, entry)), c.normalized);
    EXPECT_EQ(json::to_compact(owned_json_file_mcp_entry(*c.adapter, entry)), c.owned);
  }
}

TEST_F(JsonFileMcpTest, SyncWritesUnderTheAdaptersPath) {
  json::value definition = json::parse(R"({"type":"http","url":"https://h"})");
  sync_json_file_mcp_entry(KIMI_CODE_MCP_ADAPTER, "s", &definition);
  EXPECT_EQ(compact_file(kimi_path), R"({"mcpServers":{"s":{"url":"https://h","enabled":true}}})");
  sync_json_file_mcp_entry(KIMI_CODE_MCP_ADAPTER, "s", nullptr);
  EXPECT_EQ(compact_file(kimi_path), R"({"mcpServers":{}})");
  EXPECT_FALSE(sfs::exists(mcode_path));
}

TEST_F(JsonFileMcpTest, ChainStepRestoresFilesWhenTheContinuationFails) {
  // Hand-written layout (CRLF, odd spacing) must come back byte for byte.
  const std::string before = "{ \"mcpServers\" : {\"old\": {\"command\":\"o\", \"note\": \"x\"}},\r\n\"k\":1 }\r\n";
  write_file(kimi_path, before);
  json::value definition = json::parse(R"({"type":"sse","url":"https://h"})");

  // Nested as the chains nest them: VoziRid Code (no file before) outside, Kimi Code inside, the database
  // write last.
  std::string kimi_seen;
  EXPECT_EQ(error_display([&] {
              json_file_mcp_chain_step(MCODE_MCP_ADAPTER, "s", &definition, [&] {
                json_file_mcp_chain_step(KIMI_CODE_MCP_ADAPTER, "s", &definition, [&] {
                  kimi_seen = compact_file(kimi_path);
                  throw AppError::database("disk full");
                });
              });
            }),
            "数据库错误: disk full");
  EXPECT_EQ(kimi_seen,
            R"({"mcpServers":{"old":{"command":"o","note":"x"},"s":{"url":"https://h","transport":"sse","enabled":true}},"k":1})");
  EXPECT_EQ(read_file(kimi_path), before);
  EXPECT_FALSE(sfs::exists(mcode_path));

  // The removal form and a succeeding continuation keep the write.
  bool ran = false;
  json_file_mcp_chain_step(KIMI_CODE_MCP_ADAPTER, "old", nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(compact_file(kimi_path), R"({"mcpServers":{},"k":1})");

  // A failing primary step runs no continuation and leaves the file alone.
  write_file(kimi_path, "not json");
  ran = false;
  EXPECT_EQ(error_display([&] { json_file_mcp_chain_step(KIMI_CODE_MCP_ADAPTER, "s", &definition, [&] { ran = true; }); }),
            "配置错误: Invalid Kimi Code MCP JSON");
  EXPECT_FALSE(ran);
  EXPECT_EQ(read_file(kimi_path), "not json");
}

TEST_F(JsonFileMcpTest, ChainStepHoldsTheLockAcrossTheContinuation) {
  write_file(kimi_path, R"({"mcpServers":{}})");
  json::value definition = json::parse(R"({"command":"c"})");
  std::thread other;
  // Another writer of the same file starts while the continuation runs; holding the lock makes it wait
  // until the restore is done, so the restore meets no foreign change and the other write survives.
  EXPECT_EQ(error_display([&] {
              json_file_mcp_chain_step(KIMI_CODE_MCP_ADAPTER, "s", &definition, [&] {
                other = std::thread([&] { sync_json_file_mcp_entry(KIMI_CODE_MCP_ADAPTER, "t", &definition); });
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                throw AppError::database("down");
              });
            }),
            "数据库错误: down");
  other.join();
  EXPECT_EQ(compact_file(kimi_path), R"({"mcpServers":{"t":{"command":"c","enabled":true}}})");
}

TEST_F(JsonFileMcpTest, UnexpectedFaultRestoresTheFileAndTheLockRecovers) {
  json::value definition = json::parse(R"({"command":"c"})");
  EXPECT_THROW(json_file_mcp_chain_step(MCODE_MCP_ADAPTER, "s", &definition, [] { throw std::logic_error("bug"); }),
               std::logic_error);
  EXPECT_FALSE(sfs::exists(mcode_path));
  testing::LogCapture logs;
  sync_json_file_mcp_entry(MCODE_MCP_ADAPTER, "s", &definition);
  EXPECT_TRUE(logs.has_warning_containing("Recovered file operation lock after a panic"));
  EXPECT_TRUE(sfs::exists(mcode_path));
}

TEST_F(JsonFileMcpTest, ToggleStepGivesTheContinuationsRowAndRestoresOnFailure) {
  write_file(mcode_path, R"({"mcpServers":{"s":{"command":"c","enabled":true}}})");
  model::McpServer row;
  row.id_ = "s";
  auto result = json_file_mcp_toggle_step(MCODE_MCP_ADAPTER, "s", nullptr, [&] {
    EXPECT_EQ(compact_file(mcode_path), R"({"mcpServers":{}})");
    return std::optional<model::McpServer>(row);
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->id_, "s");

  const std::string before = read_file(mcode_path);
  json::value definition = json::parse(R"({"command":"c"})");
  EXPECT_EQ(error_display([&] {
              json_file_mcp_toggle_step(MCODE_MCP_ADAPTER, "s", &definition,
                                        [&]() -> std::optional<model::McpServer> { throw AppError::database("x"); });
            }),
            "数据库错误: x");
  EXPECT_EQ(read_file(mcode_path), before);
}

class JsonFileMcpImportTest : public JsonFileMcpTest {
 protected:
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void store(std::string id, const char* definition, bool kimi, bool codex = false) {
    model::McpServer s;
    s.id_ = id;
    s.name_ = "Stored " + id;
    s.server_ = json::parse(definition);
    s.apps_.kimi_ = kimi;
    s.apps_.codex_ = codex;
    s.description_ = "kept";
    database::McpServerTable(db).save_mcp_server(s);
  }
  std::optional<model::McpServer> stored(std::string_view id) {
    auto all = database::McpServerTable(db).get_all_mcp_servers();
    if (const auto* s = all.rows.find(id)) return *s;
    return std::nullopt;
  }
};

TEST_F(JsonFileMcpImportTest, ImportsNewEntriesUpdatesEqualOnesAndSkipsTheRest) {
  store("same", R"({"type":"stdio","command":"run","args":["a"]})", true, true);
  store("clash", R"({"type":"stdio","command":"one"})", false);
  store("broken", R"({"command":"b"})", false);
  {
    auto conn = db.lock_conn();
    database::exec(conn, "UPDATE mcp_servers SET server_config = '{' WHERE id = 'broken'");
  }
  const std::string file =
      R"({"mcpServers":{)"
      R"("remote":{"url":"https://h/sse","transport":"sse","timeout":5},)"
      R"("clash":{"command":"two"},)"
      R"("plain":{"url":"https://h/mcp","enabled":false},)"
      R"("bad":{"transport":"stdio"},)"
      R"("same":{"enabled":false,"args":["a"],"command":"run","timeout":9},)"
      R"("broken":{"command":"b"}}})";
  write_file(kimi_path, file);

  EXPECT_EQ(error_display([&] { import_json_file_mcp_servers(KIMI_CODE_MCP_ADAPTER, db); }),
            "无效输入: Imported 2 Kimi Code MCP servers; skipped 'clash': conflicts with an existing server; "
            "'bad': invalid transport configuration; 'broken': stored server is unreadable. Native configurations "
            "were preserved.");
  EXPECT_EQ(read_file(kimi_path), file);

  auto remote = stored("remote");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->name_, "remote");
  EXPECT_EQ(json::to_compact(remote->server_), R"({"url":"https://h/sse","timeout":5,"type":"sse"})");
  model::McpApps only_kimi;
  only_kimi.kimi_ = true;
  EXPECT_EQ(remote->apps_, only_kimi);
  EXPECT_FALSE(remote->description_);
  EXPECT_TRUE(remote->tags_.empty());

  auto plain = stored("plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(json::to_compact(plain->server_), R"({"url":"https://h/mcp","type":"http"})");
  EXPECT_EQ(plain->apps_, model::McpApps{});

  // Equal on the owned keys (order and the tool's own keys aside): only the flag changes, cleared here.
  auto same = stored("same");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->apps_.kimi_);
  EXPECT_TRUE(same->apps_.codex_);
  EXPECT_EQ(same->name_, "Stored same");
  EXPECT_EQ(json::to_compact(same->server_), R"({"type":"stdio","command":"run","args":["a"]})");

  EXPECT_EQ(json::to_compact(stored("clash")->server_), R"({"type":"stdio","command":"one"})");
}

TEST_F(JsonFileMcpImportTest, ImportWithoutSkipsCountsCreatedServers) {
  EXPECT_EQ(import_json_file_mcp_servers(MCODE_MCP_ADAPTER, db), 0u);  // no file
  EXPECT_FALSE(sfs::exists(mcode_path));

  store("known", R"({"type":"http","url":"https://k"})", false);
  write_file(mcode_path, R"({"mcpServers":{"known":{"type":"streamable-http","url":"https://k"},"new":{"command":"n"}}})");
  EXPECT_EQ(import_json_file_mcp_servers(MCODE_MCP_ADAPTER, db), 1u);
  EXPECT_TRUE(stored("known")->apps_.mcode_);
  EXPECT_TRUE(stored("new")->apps_.mcode_);
  EXPECT_EQ(json::to_compact(stored("new")->server_), R"({"command":"n","type":"stdio"})");

  write_file(mcode_path, "[]");
  EXPECT_EQ(error_display([&] { import_json_file_mcp_servers(MCODE_MCP_ADAPTER, db); }),
            "配置错误: Invalid MCode mcpServers object");
}

}  // namespace
}  // namespace vellmar::mcp
