#include <gtest/gtest.h>

#include "core/error.h"
#include "model/app_type.h"

using vellmar::AppError;
using vellmar::model::AppType;
namespace model = vellmar::model;

namespace {

const char* kIds =
    "claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes, pi, mcode, kimi, dsh, agy, "
    "omp, copilot, workbuddy, codebuddy, zcode";

std::string zh_for(const std::string& s) { return "不支持的应用标识: '" + s + "'。可选值: " + kIds + "。"; }
std::string en_for(const std::string& s) { return "Unsupported app id: '" + s + "'. Allowed: " + kIds + "."; }

}  // namespace

TEST(AppType, IdsDisplayNamesAndOrder) {
  const std::pair<const char*, const char*> table[] = {
      {"claude", "Claude Code"},       {"claude-desktop", "Claude Desktop"}, {"codex", "Codex"},
      {"gemini", "Gemini CLI"},        {"grokbuild", "Grok Build"},          {"opencode", "OpenCode"},
      {"openclaw", "OpenClaw"},        {"hermes", "Hermes"},                 {"pi", "Pi"},
      {"mcode", "VoziRid Code"},       {"kimi", "Kimi Code"},                {"dsh", "DeepSeek Harness"},
      {"agy", "Antigravity"},          {"omp", "Oh My Pi"},                  {"copilot", "Copilot CLI"},
      {"workbuddy", "WorkBuddy"},      {"codebuddy", "CodeBuddy"},           {"zcode", "ZCode"},
  };
  ASSERT_EQ(model::all_app_types.size(), 18u);
  for (std::size_t i = 0; i < 18; ++i) {
    AppType a = model::all_app_types[i];
    EXPECT_EQ(model::as_str(a), table[i].first);
    EXPECT_EQ(model::display_name(a), table[i].second);
    EXPECT_EQ(model::app_type_from_str(table[i].first), a);
  }
}

TEST(AppType, FromStrAcceptsAliasesCaseAndBlanks) {
  const std::pair<const char*, AppType> accepted[] = {
      {"  Claude ", AppType::Claude},
      {"CODEX", AppType::Codex},
      {"Claude-Desktop", AppType::ClaudeDesktop},
      {"claude_desktop", AppType::ClaudeDesktop},
      {"claudedesktop", AppType::ClaudeDesktop},
      {"grok", AppType::GrokBuild},
      {"grok-build", AppType::GrokBuild},
      {"grok_build", AppType::GrokBuild},
      {"kimi-code", AppType::Kimi},
      {"deepseek-harness", AppType::Dsh},
      {"antigravity", AppType::Agy},
      {"antigravity-cli", AppType::Agy},
      {"ohmypi", AppType::Omp},
      {"oh-my-pi", AppType::Omp},
      {"oh_my_pi", AppType::Omp},
      {"copilot-cli", AppType::Copilot},
      {"github-copilot", AppType::Copilot},
      {"GitHub-Copilot-CLI", AppType::Copilot},
      {"work-buddy", AppType::WorkBuddy},
      {"work_buddy", AppType::WorkBuddy},
      {"codebuddy-code", AppType::CodeBuddy},
      {"codebuddy_code", AppType::CodeBuddy},
      {"z-code", AppType::ZCode},
      {"z_code", AppType::ZCode},
      // Unicode white space (U+3000, U+00A0, U+2028) and case mapping (fullwidth is not folded to ASCII)
      {"\xE3\x80\x80gemini\xC2\xA0", AppType::Gemini},
      {"\xE2\x80\xA8HERMES\t\n", AppType::Hermes},
  };
  for (const auto& [text, expected] : accepted) {
    SCOPED_TRACE(text);
    EXPECT_EQ(model::app_type_from_str(text), expected);
  }
}

TEST(AppType, UnsupportedAppError) {
  const std::pair<const char*, std::string> rejected[] = {
      {"", ""},
      {"   ", ""},
      {"Kimi_Code", "kimi_code"},
      {"kimicode", "kimicode"},
      {"deepseek_harness", "deepseek_harness"},
      {"deepseek", "deepseek"},
      {"antigravity_cli", "antigravity_cli"},
      {"copilot_cli", "copilot_cli"},
      {"github_copilot", "github_copilot"},
      {"gemini-cli", "gemini-cli"},
      {"claude-code", "claude-code"},
      // the full lower-case mapping: dotted capital I becomes "i" and a combining dot, so it matches nothing
      {"P\xC4\xB0", "pi\xCC\x87"},
      {" \xC3\x84PP ", "\xC3\xA4pp"},
  };
  for (const auto& [text, shown] : rejected) {
    SCOPED_TRACE(text);
    try {
      model::app_type_from_str(text);
      ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Localized);
      EXPECT_EQ(e.key(), "unsupported_app");
      EXPECT_EQ(e.zh(), zh_for(shown));
      EXPECT_EQ(e.en(), en_for(shown));
    }
  }
}

TEST(AppType, CapabilityFlags) {
  std::string additive, takeover, routing, stack;
  for (AppType a : model::all_app_types) {
    auto caps = model::app_capabilities(a);
    EXPECT_EQ(caps.id, model::as_str(a));
    std::string id(model::as_str(a));
    if (caps.additive) additive += id + " ";
    if (caps.takeover) takeover += id + " ";
    if (caps.local_routing) routing += id + " ";
    if (caps.stack) stack += id + " ";
  }
  EXPECT_EQ(additive, "opencode openclaw hermes pi mcode kimi dsh omp copilot workbuddy codebuddy zcode ");
  EXPECT_EQ(takeover, "claude codex gemini grokbuild agy ");
  EXPECT_EQ(routing, "claude claude-desktop codex gemini grokbuild agy ");
  EXPECT_EQ(stack, "claude claude-desktop codex agy ");
}

// The flag columns that stand for one tool's rule: which applications each names.
TEST(AppType, RuleFlags) {
  std::string member_models, route_models, import_at_start;
  for (AppType a : model::all_app_types) {
    const model::AppInfo& row = model::app_info(a);
    std::string id(row.id);
    if (row.stack_members_publish_models) member_models += id + " ";
    if (row.stack_route_publishes_own_models) route_models += id + " ";
    if (row.mcp_import_at_start) import_at_start += id + " ";
  }
  EXPECT_EQ(member_models, "claude-desktop ");
  EXPECT_EQ(route_models, "claude ");
  EXPECT_EQ(import_at_start, "claude codex gemini grokbuild opencode hermes ");
}

TEST(AppType, ParseAppTypeForProxyOptions) {
  auto r = model::parse_app_type(" Grok ");
  ASSERT_TRUE(std::holds_alternative<AppType>(r));
  EXPECT_EQ(std::get<AppType>(r), AppType::GrokBuild);

  r = model::parse_app_type("Claude-Desktop");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "claude-desktop 不支持本地路由");
  EXPECT_EQ(std::get<std::string>(model::parse_app_type("opencode")), "opencode 不支持本地路由");

  r = model::parse_app_type("xyz");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "无效的应用类型: " + zh_for("xyz") + " (" + en_for("xyz") + ")");
}

TEST(AppType, ResolveMcpApps) {
  auto ids = [](const std::vector<AppType>& apps) {
    std::string out;
    for (AppType a : apps) out += std::string(model::as_str(a)) + " ";
    return out;
  };
  const std::string all16 =
      "claude codex gemini grokbuild opencode hermes pi mcode kimi dsh agy omp copilot workbuddy codebuddy zcode ";
  EXPECT_EQ(ids(model::resolve_mcp_apps(std::nullopt)), all16);
  EXPECT_EQ(ids(model::resolve_mcp_apps(std::vector<std::string>{})), all16);
  EXPECT_EQ(ids(model::resolve_mcp_apps(std::vector<std::string>{"codex", "claude", "CODEX"})), "codex claude ");

  try {
    model::resolve_mcp_apps(std::vector<std::string>{"openclaw"});
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    EXPECT_EQ(e.display(), "openclaw 不支持由 ZQ Varnel 管理 MCP");
  }
  try {
    model::resolve_mcp_apps(std::vector<std::string>{"codex", "bogus", "openclaw"});
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "unsupported_app");
    EXPECT_EQ(e.en(), en_for("bogus"));
  }
}

// The MCP columns of the tool table: the orders the flows walk, and the flag columns of the database.
TEST(AppType, McpOrdersAndColumns) {
  auto ids = [](const auto& apps) {
    std::string out;
    for (AppType a : apps) out += std::string(model::as_str(a)) + " ";
    return out;
  };
  EXPECT_EQ(ids(model::apps_in_order<&model::AppInfo::mcp_upsert_position>()),
            "mcode zcode pi agy kimi dsh codebuddy workbuddy omp ");
  EXPECT_EQ(ids(model::apps_in_order<&model::AppInfo::mcp_delete_position>()),
            "mcode zcode pi agy omp kimi dsh codebuddy workbuddy ");
  EXPECT_EQ(ids(model::apps_in_order<&model::AppInfo::mcp_import_position>()),
            "claude codex gemini grokbuild opencode hermes mcode kimi codebuddy dsh workbuddy agy pi omp copilot zcode ");
  for (AppType a : model::all_app_types) {
    const model::AppInfo& row = model::app_info(a);
    EXPECT_EQ(row.mcp_column, model::takes_mcp(a) ? "enabled_" + std::string(row.id) : std::string());
    // Everything after Hermes is written inside the chains; the rest toggles its flag first.
    EXPECT_EQ(model::is_mcp_chain_app(a), static_cast<int>(a) > static_cast<int>(AppType::Hermes)) << row.id;
  }
}
