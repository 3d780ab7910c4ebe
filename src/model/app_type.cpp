#include "model/app_type.h"

#include "core/error.h"

#include <utf8proc.h>

#include <algorithm>

namespace vellmar::model {

std::string_view as_str(AppType app) { return app_info(app).id; }

std::optional<AppType> app_type_from_id(std::string_view id) {
  for (const AppInfo& row : APP_TABLE)
    if (row.id == id) return row.app;
  return std::nullopt;
}

std::string_view display_name(AppType app) { return app_info(app).display_name; }

namespace {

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
  for (const AppInfo& row : APP_TABLE)
    for (std::string_view alias : row.aliases)
      if (!alias.empty() && alias == s) return row.app;
  std::string ids = allowed_ids();
  throw AppError::localized("unsupported_app", "不支持的应用标识: '" + s + "'。可选值: " + ids + "。",
                            "Unsupported app id: '" + s + "'. Allowed: " + ids + ".");
}

AppCapabilities app_capabilities(AppType app) {
  const AppInfo& row = app_info(app);
  return AppCapabilities{row.id, row.additive, row.takeover, row.local_routing, row.stack};
}

const std::vector<AppType>& mcp_app_types() {
  static const std::vector<AppType> apps = [] {
    std::vector<AppType> out;
    for (AppType a : all_app_types) {
      if (takes_mcp(a)) out.push_back(a);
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
    if (!takes_mcp(app)) {
      throw AppError::message(std::string(as_str(app)) + " 不支持由 ZQ Varnel 管理 MCP");
    }
    if (std::find(out.begin(), out.end(), app) == out.end()) out.push_back(app);
  }
  return out;
}

}  // namespace vellmar::model
