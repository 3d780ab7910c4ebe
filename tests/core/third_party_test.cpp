// The pinned C libraries are the versions and builds we rely on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

extern "C" {
#include <quickjs.h>
}

TEST(ThirdParty, SqliteVersionAndFts5TrigramContentlessDelete) {
  EXPECT_STREQ(sqlite3_libversion(), "3.50.4");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db,
                        "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram', content='', contentless_delete=1);"
                        "INSERT INTO t(rowid, body) VALUES (1, 'hello world'), (2, 'other text');"
                        "DELETE FROM t WHERE rowid = 2;",
                        nullptr, nullptr, &err);
  ASSERT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH 'llo wor'", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH 'ther'", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT json_extract('{\"a\":[1,2]}', '$.a[1]'), sqrt(16.0)", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 2);
  EXPECT_DOUBLE_EQ(sqlite3_column_double(st, 1), 4.0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

namespace {
int interrupt_after_budget(JSRuntime*, void* opaque) {
  int* budget = static_cast<int*>(opaque);
  return --*budget <= 0;
}
}  // namespace

TEST(ThirdParty, QuickJsEvaluatesAndInterruptStopsEndlessLoop) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  const char* src = "[1,2,3].map(x => x * 2).join('-')";
  JSValue v = JS_Eval(ctx, src, std::strlen(src), "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(v));
  const char* s = JS_ToCString(ctx, v);
  EXPECT_STREQ(s, "2-4-6");
  JS_FreeCString(ctx, s);
  JS_FreeValue(ctx, v);

  int budget = 1000;
  JS_SetInterruptHandler(rt, interrupt_after_budget, &budget);
  const char* loop = "for(;;){}";
  JSValue r = JS_Eval(ctx, loop, std::strlen(loop), "<loop>", JS_EVAL_TYPE_GLOBAL);
  EXPECT_TRUE(JS_IsException(r));
  JSValue exc = JS_GetException(ctx);
  const char* msg = JS_ToCString(ctx, exc);
  EXPECT_NE(std::string(msg).find("interrupted"), std::string::npos);
  JS_FreeCString(ctx, msg);
  JS_FreeValue(ctx, exc);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}
