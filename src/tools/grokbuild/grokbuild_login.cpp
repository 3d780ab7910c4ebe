#include "tools/grokbuild/grokbuild_login.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "formats/json_patch.h"
#include "formats/live_patch_error.h"

namespace vellmar::tools {

namespace {

// The code point of the UTF-8 sequence at `i` (`len` bytes), or none for a malformed one.
std::optional<char32_t> grok_code_point(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3: return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    case 4: return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    default: return std::nullopt;
  }
}

bool grok_is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `s` without leading and trailing Unicode white space.
std::string_view grok_trim_unicode(std::string_view s) {
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = text::utf8_sequence_length(s, i);
    if (len == 0 || i + len > s.size()) len = 1;
    std::optional<char32_t> c = grok_code_point(s, i, len);
    if (!c || !grok_is_white_space(*c)) {
      if (!seen) begin = i;
      seen = true;
      end = i + len;
    }
    i += len;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view();
}

std::optional<std::string> grok_entry_text(const json::object& entry, std::string_view name) {
  const json::value* v = entry.if_contains(name);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view trimmed = grok_trim_unicode(v->get_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

AppError grok_stash_unparsable(const std::filesystem::path& path, std::string_view why) {
  return AppError::message(fmt::format("Grok 登录暂存 {} 无法解析: {}", path_display(path), why));
}

}  // namespace

std::string grok_login_entry_key() { return fmt::format("{}::{}", grok_login_issuer, grok_login_client_id); }

std::optional<GrokLoginIdentity> grok_login_identity(const std::optional<json::object>& entry) {
  if (!entry) return std::nullopt;
  std::optional<std::string> user_id = grok_entry_text(*entry, "user_id");
  if (!user_id) return std::nullopt;
  return GrokLoginIdentity{std::move(*user_id), grok_entry_text(*entry, "email"),
                           grok_entry_text(*entry, "refresh_token")};
}

json::object parse_grok_auth_json(const std::filesystem::path& path, std::string_view text) {
  return formats::parse_json_document(path, text).value.get_object();
}

std::optional<json::object> grok_login_entry(const std::filesystem::path& path, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const json::object file = parse_grok_auth_json(path, *text);
  const json::value* entry = file.if_contains(grok_login_entry_key());
  if (!entry || !entry->is_object()) return std::nullopt;
  return entry->get_object();
}

GrokLoginStash build_grok_login_stash(const std::optional<json::object>& entry, bool file_existed) {
  GrokLoginStash stash;
  stash.file_existed_ = file_existed;
  if (std::optional<GrokLoginIdentity> identity = grok_login_identity(entry)) {
    stash.user_id_ = identity->user_id_;
    json::object kept = *entry;
    kept.erase("key");
    kept.erase("refresh_token");
    stash.entry_ = std::move(kept);
  }
  return stash;
}

std::string render_grok_login_stash(const GrokLoginStash& stash) {
  json::object out;
  out.emplace("version", stash.version_);
  out.emplace("user_id", stash.user_id_ ? json::value(*stash.user_id_) : json::value(nullptr));
  out.emplace("entry", stash.entry_ ? json::value(*stash.entry_) : json::value(nullptr));
  out.emplace("file_existed", stash.file_existed_);
  return json::to_pretty(out, true);
}

GrokLoginStash parse_grok_login_stash(const std::filesystem::path& path, std::string_view text) {
  json::ParseError error;
  std::optional<json::value> parsed = json::try_parse(text, &error);
  if (!parsed) throw grok_stash_unparsable(path, error.display());
  const json::object* obj = parsed->if_object();
  if (!obj) throw grok_stash_unparsable(path, "invalid type: expected a JSON object");

  GrokLoginStash stash;
  const json::value* version = obj->if_contains("version");
  if (!version || !(version->is_uint64() || version->is_int64())) {
    throw grok_stash_unparsable(path, "missing or invalid field `version`");
  }
  const std::int64_t v = version->is_uint64() ? static_cast<std::int64_t>(version->get_uint64()) : version->get_int64();
  if (v < 0 || v > 0xFFFFFFFFll) throw grok_stash_unparsable(path, "invalid value for field `version`");
  stash.version_ = static_cast<std::uint32_t>(v);

  if (const json::value* user_id = obj->if_contains("user_id"); user_id && !user_id->is_null()) {
    if (!user_id->is_string()) throw grok_stash_unparsable(path, "invalid type for field `user_id`");
    stash.user_id_ = std::string(user_id->get_string());
  }
  if (const json::value* entry = obj->if_contains("entry"); entry && !entry->is_null()) {
    if (!entry->is_object()) throw grok_stash_unparsable(path, "invalid type for field `entry`");
    stash.entry_ = entry->get_object();
  }
  const json::value* existed = obj->if_contains("file_existed");
  if (!existed || !existed->is_bool()) throw grok_stash_unparsable(path, "missing or invalid field `file_existed`");
  stash.file_existed_ = existed->get_bool();
  return stash;
}

GrokAuthAction grok_login_restore_plan(const GrokLoginStash& stash, const std::optional<GrokLoginCredentials>& credentials) {
  if (credentials) return GrokPutEntry{stash.entry_, *credentials};
  return GrokRemoveEntry{!stash.file_existed_};
}

std::optional<std::string> render_grok_auth_json(const GrokAuthEdit& edit, const std::filesystem::path& path,
                                                 const std::optional<std::string>& current) {
  formats::JsonDocument doc = formats::parse_json_document(path, current ? std::optional<std::string_view>(*current)
                                                                         : std::nullopt);
  json::object& file = doc.value.get_object();
  const std::string key = grok_login_entry_key();

  std::optional<json::object> entry;
  if (const json::value* found = file.if_contains(key); found && found->is_object()) entry = found->get_object();
  if (grok_login_identity(entry) != edit.expected_) throw formats::LivePatchError::changed_during_write(path_display(path));

  if (const auto* put = std::get_if<GrokPutEntry>(&edit.action_)) {
    json::object written = put->base_.value_or(json::object());
    for (const auto& member : put->credentials_) written.insert_or_assign(member.key(), member.value());
    file.insert_or_assign(key, std::move(written));
  } else {
    const auto& remove = std::get<GrokRemoveEntry>(edit.action_);
    if (!current) return std::nullopt;
    file.erase(key);
    if (file.empty() && remove.delete_when_empty_) return std::nullopt;
  }
  return formats::render_json_document(path, doc);
}

}  // namespace vellmar::tools
