#include <gtest/gtest.h>

#include <limits>

#include "core/error.h"
#include "core/json.h"
#include "services/skill/skill_error.h"
#include "services/skill/unmanaged_skill.h"

namespace skill = vellmar::services::skill;
namespace json = vellmar::json;
using vellmar::AppError;

TEST(SkillError, Texts) {
  struct Case {
    std::string code;
    skill::SkillErrorContext context;
    std::optional<std::string_view> suggestion;
    std::string expected;
  } cases[] = {
      {"EMPTY_ARCHIVE", {}, "checkRepoUrl", R"({"code":"EMPTY_ARCHIVE","context":{},"suggestion":"checkRepoUrl"})"},
      {"INVALID_TOKEN_HOST", {{"host", "h"}}, std::nullopt,
       R"({"code":"INVALID_TOKEN_HOST","context":{"host":"h"},"suggestion":null})"},
      {"SKILL_DIRECTORY_CONFLICT",
       {{"directory", "d"}, {"existing_repo", "a/b"}, {"new_repo", "c/d"}},
       "uninstallFirst",
       R"({"code":"SKILL_DIRECTORY_CONFLICT","context":{"directory":"d","existing_repo":"a/b","new_repo":"c/d"},"suggestion":"uninstallFirst"})"},
      // A repeated key keeps its first position and the later value.
      {"INVALID_REPO_REF",
       {{"owner", "o"}, {"name", "n"}, {"owner", "o2"}},
       "checkRepoUrl",
       R"({"code":"INVALID_REPO_REF","context":{"owner":"o2","name":"n"},"suggestion":"checkRepoUrl"})"},
      {"SKILL_DIR_NOT_FOUND", {{"path", "技能/目录"}}, "checkRepoUrl",
       R"({"code":"SKILL_DIR_NOT_FOUND","context":{"path":"技能/目录"},"suggestion":"checkRepoUrl"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(skill::format_skill_error(c.code, c.context, c.suggestion), c.expected);

  std::string text = skill::format_skill_error("INVALID_SKILL_DIRECTORY", {{"directory", "a\"b\nc\\"}}, "checkZipContent");
  EXPECT_EQ(text, R"({"code":"INVALID_SKILL_DIRECTORY","context":{"directory":"a\"b\nc\\"},"suggestion":"checkZipContent"})");
  json::value parsed = json::parse(text);
  EXPECT_EQ(parsed.at("context").at("directory").as_string(), "a\"b\nc\\");

  EXPECT_EQ(skill::skill_download_timeout_error("octo", "skills"),
            R"({"code":"DOWNLOAD_TIMEOUT","context":{"owner":"octo","name":"skills","timeout":"600"},"suggestion":"checkNetwork"})");
}

TEST(SkillError, DownloadFailedSuggestions) {
  struct Case {
    std::uint16_t status;
    bool token;
    const char* host;
    const char* suggestion;
  } cases[] = {
      {401, true, "github.com", "http401Token"},     {401, false, "github.com", "httpAuthRequired"},
      {403, true, "github.com", "http403Token"},     {403, false, "github.com", "http403"},
      {403, false, "api.github.com", "http403"},     {403, false, "gitlab.example", "httpAuthRequired"},
      {404, true, "github.com", "http404Token"},     {404, false, "gitlab.example", "http404"},
      {429, true, "github.com", "http429"},          {429, false, "github.com", "http429"},
      {500, true, "github.com", "checkNetwork"},     {502, false, "github.com", "checkNetwork"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skill::download_failed_suggestion(c.status, c.token, c.host), c.suggestion) << c.status << c.token << c.host;
  EXPECT_EQ(skill::skill_download_failed_error(404, false, "github.com"),
            R"({"code":"DOWNLOAD_FAILED","context":{"status":"404"},"suggestion":"http404"})");
}

TEST(SkillError, ScanBudget) {
  const std::string too_large = R"({"code":"ARCHIVE_TOO_LARGE","context":{"limit_mb":"8"},"suggestion":"checkZipContent"})";
  std::uint64_t total = 8'388'608 - 10;
  skill::charge_skill_scan_budget(total, std::string("abcd"), std::nullopt, 6);  // reaches exactly 8 MiB
  EXPECT_EQ(total, 8'388'608u);
  try {
    skill::charge_skill_scan_budget(total, std::nullopt, std::nullopt, 1);
    ADD_FAILURE() << "one byte more was accepted";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), too_large);
  }
  EXPECT_EQ(total, 8'388'608u);

  std::uint64_t small = 0;
  skill::charge_skill_scan_budget(small, std::string("name"), std::string("description"), 100);
  EXPECT_EQ(small, 115u);
  EXPECT_THROW(skill::charge_skill_scan_budget(small, std::nullopt, std::nullopt,
                                               std::numeric_limits<std::uint64_t>::max()),
               AppError);
  EXPECT_EQ(small, 115u);
}

TEST(UnmanagedSkill, JsonForm) {
  skill::UnmanagedSkill s{"pdf", "PDF tools", std::nullopt, {}, "/home/u/.claude/skills/pdf"};
  EXPECT_EQ(json::to_compact(skill::to_json(s)),
            R"({"directory":"pdf","name":"PDF tools","foundIn":[],"path":"/home/u/.claude/skills/pdf"})");
  s.description = "Reads PDFs";
  s.found_in = {"claude", "codex"};
  EXPECT_EQ(json::to_compact(boost::json::value_from(s)),
            R"({"directory":"pdf","name":"PDF tools","description":"Reads PDFs","foundIn":["claude","codex"],"path":"/home/u/.claude/skills/pdf"})");
}
