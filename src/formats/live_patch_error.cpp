#include "formats/live_patch_error.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace vellmar::formats {

std::string key_path_text(const KeyPath& path) {
  if (path.empty()) return "<root>";
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out.push_back('.');
    out += path[i];
  }
  return out;
}

LivePatchError LivePatchError::parse(std::string path, std::size_t line, std::size_t column, std::string message) {
  LivePatchError e(Kind::Parse);
  e.path_ = std::move(path);
  e.line_ = line;
  e.column_ = column;
  e.message_ = std::move(message);
  e.finish();
  return e;
}

LivePatchError LivePatchError::shape(std::string path, KeyPath key_path, std::string expected) {
  LivePatchError e(Kind::Shape);
  e.path_ = std::move(path);
  e.key_path_ = std::move(key_path);
  e.expected_ = std::move(expected);
  e.finish();
  return e;
}

LivePatchError LivePatchError::io(std::string path, std::error_code error) {
  LivePatchError e(Kind::Io);
  e.path_ = std::move(path);
  e.io_error_ = error;
  e.finish();
  return e;
}

LivePatchError LivePatchError::changed_during_write(std::string path) {
  LivePatchError e(Kind::ChangedDuringWrite);
  e.path_ = std::move(path);
  e.finish();
  return e;
}

LivePatchError LivePatchError::edit_conflict(std::string path, std::vector<std::string> keys) {
  LivePatchError e(Kind::EditConflict);
  e.path_ = std::move(path);
  e.keys_ = std::move(keys);
  e.finish();
  return e;
}

LivePatchError LivePatchError::codex_profile_overrides_route(std::string profile, std::string keys) {
  LivePatchError e(Kind::CodexProfileOverridesRoute);
  e.profile_ = std::move(profile);
  e.route_keys_ = std::move(keys);
  e.finish();
  return e;
}

namespace {
std::string english_kind(std::string_view expected) {
  if (expected == "对象") return "an object";
  if (expected == "数组") return "an array";
  if (expected == "表") return "a table";
  return "the expected type";
}
}  // namespace

AppError LivePatchError::into_app_error() const {
  switch (kind_) {
    case Kind::Parse:
      return AppError::localized(
          "live.parse_error",
          fmt::format("无法解析 {}（第 {} 行第 {} 列）：{}。为避免覆盖你的配置，本次没有写入任何文件", path_, line_,
                      column_, message_),
          fmt::format("Cannot parse {} (line {}, column {}): {}. Nothing was written, so your configuration is "
                      "unchanged",
                      path_, line_, column_, message_));
    case Kind::Shape: {
      std::string keys = key_path_text(key_path_);
      return AppError::localized(
          "live.shape_error",
          fmt::format("{} 里的 {} 不是{}。为避免覆盖你的配置，本次没有写入任何文件", path_, keys, expected_),
          fmt::format("{} in {} is not {}. Nothing was written, so your configuration is unchanged", keys, path_,
                      english_kind(expected_)));
    }
    case Kind::Io: return AppError::io(std::filesystem::path(path_), io_error_);
    case Kind::ChangedDuringWrite: return AppError::conflict(fmt::format("{} 在写入过程中一直被其他程序修改", path_));
    case Kind::EditConflict: {
      json::object o;
      o["code"] = "LIVE_EDIT_CONFLICT";
      o["path"] = path_;
      json::array keys;
      for (const auto& k : keys_) keys.emplace_back(k);
      o["keys"] = std::move(keys);
      return AppError::message(json::to_compact(o));
    }
    case Kind::CodexProfileOverridesRoute:
      return AppError::localized(
          "provider.codex.config.profile_overrides_route",
          fmt::format("Codex 当前生效的 profile \"{0}\"（[profiles.{0}]）设置了 {1}，切换后请求仍会按它发出，不会发往目标"
                      "供应商。请删掉这个 profile 里的 {1}，或把顶层的 profile 改掉。本次没有写入任何文件",
                      profile_, route_keys_),
          fmt::format("The active Codex profile \"{0}\" ([profiles.{0}]) sets {1}, so requests would keep following "
                      "it instead of the target provider. Remove {1} from that profile or change the top-level "
                      "profile. Nothing was written",
                      profile_, route_keys_));
  }
  return AppError::message("");
}

LineColumn line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // Characters, not bytes: count the bytes that do not continue a UTF-8 sequence. The prefix before an
  // invalid byte is valid UTF-8, so this counts code points.
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  return {line, column};
}

void check_live_text_utf8(std::string_view path, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = text::utf8_sequence_length(bytes, i);
    if (n == 0) {
      LineColumn lc = line_and_column(bytes, i);
      throw LivePatchError::parse(std::string(path), lc.line, lc.column, "不是 UTF-8 文本");
    }
    i += n;
  }
}

}  // namespace vellmar::formats
