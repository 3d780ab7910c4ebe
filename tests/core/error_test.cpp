#include <gtest/gtest.h>

#include "core/error.h"

using vellmar::AppError;

TEST(AppError, DisplayTexts) {
  std::error_code enoent(ENOENT, std::generic_category());
  struct Case {
    AppError error;
    std::string display;
  } cases[] = {
      {AppError::config("x"), "配置错误: x"},
      {AppError::invalid_input("bad"), "无效输入: bad"},
      {AppError::conflict("c"), "并发冲突: c"},
      {AppError::io("/tmp/a b", enoent), "IO 错误: /tmp/a b: No such file or directory"},
      {AppError::io_context("读取失败", enoent), "读取失败: No such file or directory"},
      {AppError::json("/x.json", vellmar::SourceError::from_text("expected value at line 1 column 1")),
       "JSON 解析错误: /x.json: expected value at line 1 column 1"},
      {AppError::json_serialize(vellmar::SourceError::from_text("boom")), "JSON 序列化失败: boom"},
      {AppError::toml("/c.toml", vellmar::SourceError::from_text("e")), "TOML 解析错误: /c.toml: e"},
      {AppError::lock("l"), "锁获取失败: l"},
      {AppError::mcp_validation("m"), "MCP 校验失败: m"},
      {AppError::message("  exact text  "), "  exact text  "},
      {AppError::http_status(429, "Too Many Requests"), "HTTP 429: Too Many Requests"},
      {AppError::localized("unsupported_app", "不支持", "unsupported"), "不支持 (unsupported)"},
      {AppError::localized("k.x", "只有中文", ""), "只有中文 ()"},
      {AppError::localized("k.x", "", "english"), " (english)"},
      {AppError::database("d"), "数据库错误: d"},
      {AppError::omo_config_not_found(), "OMO 配置文件不存在"},
      {AppError::all_providers_circuit_open(), "所有供应商已熔断，无可用渠道"},
      {AppError::no_providers_configured(), "未配置供应商"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display) << c.error.debug();
    EXPECT_EQ(std::string(c.error.what()), c.display);
  }
}

TEST(AppError, DebugForms) {
  EXPECT_EQ(AppError::config("x").debug(), "Config(\"x\")");
  EXPECT_EQ(AppError::message("a\"b\\c\n").debug(), "Message(\"a\\\"b\\\\c\\n\")");
  EXPECT_EQ(AppError::http_status(404, "x").debug(), "HttpStatus { status: 404, body: \"x\" }");
  EXPECT_EQ(AppError::localized("unsupported_app", "中", "en").debug(),
            "Localized { key: \"unsupported_app\", zh: \"中\", en: \"en\" }");
  EXPECT_EQ(AppError::omo_config_not_found().debug(), "OmoConfigNotFound");
  EXPECT_EQ(AppError::json_serialize(vellmar::SourceError::from_text("e")).debug(),
            "JsonSerialize { source: Error(\"e\") }");
  std::error_code enoent(ENOENT, std::generic_category());
  EXPECT_EQ(AppError::io("/p", enoent).debug(),
            "Io { path: \"/p\", source: Os { code: 2, message: \"No such file or directory\" } }");
  EXPECT_EQ(AppError::io_context("ctx", enoent).debug(),
            "IoContext { context: \"ctx\", source: Os { code: 2, message: \"No such file or directory\" } }");
}

TEST(AppError, LocalizedKeepsTextsAndPathsAreRepaired) {
  AppError e = AppError::localized("a.b_c", "", "English");
  EXPECT_EQ(e.key(), "a.b_c");
  EXPECT_EQ(e.zh(), "");
  EXPECT_EQ(e.en(), "English");
  AppError io = AppError::io(std::filesystem::path("/tmp/bad\xff.json"), std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(io.text(), "/tmp/bad\xEF\xBF\xBD.json");
}

TEST(AppError, ThrownAndCaughtAsException) {
  try {
    throw AppError::conflict("busy");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "并发冲突: busy");
  }
}
