#include "model/app_type.h"

#include "core/error.h"

#include <utf8proc.h>

#include <algorithm>

namespace vellmar::app {

std::string_view as_str(AppType app) {
  switch (app) {
    case AppType::Claude: return "claude";
    case AppType::ClaudeDesktop: return "claude-desktop";
    case AppType::Codex: return "codex";
    case AppType::Gemini: return "gemini";
    case AppType::GrokBuild: return "grokbuild";
    case AppType::OpenCode: return "opencode";
    case AppType::OpenClaw: return "openclaw";
    case AppType::Hermes: return "hermes";
    case AppType::Pi: return "pi";
    case AppType::MCode: return "mcode";
    case AppType::Kimi: return "kimi";
    case AppType::Dsh: return "dsh";
    case AppType::Agy: return "agy";
    case AppType::Omp: return "omp";
    case AppType::Copilot: return "copilot";
    case AppType::WorkBuddy: return "workbuddy";
    case AppType::CodeBuddy: return "codebuddy";
    case AppType::ZCode: return "zcode";
  }
  return "";
}

std::optional<AppType> app_type_from_id(std::string_view id) {
  for (AppType app : all_app_types)
    if (as_str(app) == id) return app;
  return std::nullopt;
}

std::string_view display_name(AppType app) {
  switch (app) {
    case AppType::Claude: return "Claude Code";
    case AppType::ClaudeDesktop: return "Claude Desktop";
    case AppType::Codex: return "Codex";
    case AppType::Gemini: return "Gemini CLI";
    case AppType::GrokBuild: return "Grok Build";
    case AppType::OpenCode: return "OpenCode";
    case AppType::OpenClaw: return "OpenClaw";
    case AppType::Hermes: return "Hermes";
    case AppType::Pi: return "Pi";
    case AppType::MCode: return "VoziRid Code";
    case AppType::Kimi: return "Kimi Code";
    case AppType::Dsh: return "DeepSeek Harness";
    case AppType::Agy: return "Antigravity";
    case AppType::Omp: return "Oh My Pi";
    case AppType::Copilot: return "Copilot CLI";
    case AppType::WorkBuddy: return "WorkBuddy";
    case AppType::CodeBuddy: return "CodeBuddy";
    case AppType::ZCode: return "ZCode";
  }
  return "";
}

namespace {

struct Alias {
  std::string_view text;
  AppType app;
};

constexpr Alias kAliases[] = {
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
    {"github-copilot-cli", AppType::Copilot},
    {"work-buddy", AppType::WorkBuddy},
    {"work_buddy", AppType::WorkBuddy},
    {"codebuddy-code", AppType::CodeBuddy},
    {"codebuddy_code", AppType::CodeBuddy},
    {"z-code", AppType::ZCode},
    {"z_code", AppType::ZCode},
};

bool is_white_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct CodePoint {
  utf8proc_int32_t c;
  std::size_t len;  // bytes; an invalid byte counts as one byte that is kept as it is
};

std::vector<CodePoint> decode_utf8(std::string_view s) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t c = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    if (n <= 0) {
      out.push_back({-1, 1});
      i += 1;
    } else {
      out.push_back({c, static_cast<std::size_t>(n)});
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

bool is_cased(utf8proc_int32_t c) {
  if (c < 0) return false;
  auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

void append_utf8(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(c, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Trims the Unicode White_Space set at both ends and applies the full lower-case mapping (the two
// mappings that the simple table lacks: U+0130 to "i̇", and a word-final capital sigma to "ς").
std::string normalize_app_text(std::string_view text) {
  std::vector<CodePoint> cps = decode_utf8(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b].c)) ++b;
  while (e > b && is_white_space(cps[e - 1].c)) --e;
  std::string out;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < b; ++i) offset += cps[i].len;
  for (std::size_t i = b; i < e; ++i) {
    utf8proc_int32_t c = cps[i].c;
    if (c < 0) {
      out.push_back(text[offset]);
    } else if (c == 0x130) {
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      bool after_cased = i > b && is_cased(cps[i - 1].c);
      bool before_cased = i + 1 < e && is_cased(cps[i + 1].c);
      append_utf8(out, after_cased && !before_cased ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, utf8proc_tolower(c));
    }
    offset += cps[i].len;
  }
  return out;
}

std::string allowed_ids() {
  std::string out;
  for (AppType app : all_app_types) {
    if (!out.empty()) out += ", ";
    out += as_str(app);
  }
  return out;
}

}  // namespace

AppType app_type_from_str(std::string_view text) {
  std::string s = normalize_app_text(text);
  if (auto app = app_type_from_id(s)) return *app;
  for (const Alias& a : kAliases) {
    if (a.text == s) return a.app;
  }
  std::string ids = allowed_ids();
  throw AppError::localized("unsupported_app", "不支持的应用标识: '" + s + "'。可选值: " + ids + "。",
                            "Unsupported app id: '" + s + "'. Allowed: " + ids + ".");
}

AppCapabilities app_capabilities(AppType app) {
  AppCapabilities caps;
  caps.id = as_str(app);
  switch (app) {
    case AppType::Claude:
    case AppType::Codex:
    case AppType::Agy:
      caps.takeover = caps.local_routing = caps.stack = true;
      break;
    case AppType::Gemini:
    case AppType::GrokBuild:
      caps.takeover = caps.local_routing = true;
      break;
    case AppType::ClaudeDesktop:
      caps.local_routing = caps.stack = true;
      break;
    default:
      caps.additive = true;
      break;
  }
  return caps;
}

const std::vector<AppType>& mcp_app_types() {
  static const std::vector<AppType> apps = [] {
    std::vector<AppType> out;
    for (AppType a : all_app_types) {
      if (a != AppType::ClaudeDesktop && a != AppType::OpenClaw) out.push_back(a);
    }
    return out;
  }();
  return apps;
}

std::variant<AppType, std::string> parse_app_type(std::string_view text) {
  AppType app = AppType::Claude;
  try {
    app = app_type_from_str(text);
  } catch (const AppError& e) {
    return "无效的应用类型: " + e.display();
  }
  if (!app_capabilities(app).takeover) return std::string(as_str(app)) + " 不支持本地路由";
  return app;
}

std::vector<AppType> resolve_mcp_apps(const std::optional<std::vector<std::string>>& apps) {
  if (!apps || apps->empty()) return mcp_app_types();
  std::vector<AppType> out;
  for (const std::string& text : *apps) {
    AppType app = app_type_from_str(text);
    if (app == AppType::ClaudeDesktop || app == AppType::OpenClaw) {
      throw AppError::message(std::string(as_str(app)) + " 不支持由 ZQ Varnel 管理 MCP");
    }
    if (std::find(out.begin(), out.end(), app) == out.end()) out.push_back(app);
  }
  return out;
}

}  // namespace vellmar::app
