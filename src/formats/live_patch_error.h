// Key paths and the failure of the live-file patch layer (JSON, JSONC, TOML and .env edits).
//
// A LivePatchError is thrown by the pure text edits; callers turn it into the AppError the user reads with
// `into_app_error`. Every such failure happens before anything is written.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace vellmar::formats {

// Member names from the outermost inwards. Never names an array element.
using KeyPath = std::vector<std::string>;

// "<root>" for the empty path, else the names joined with "." (no escaping; for messages only).
std::string key_path_text(const KeyPath& path);

class LivePatchError : public std::exception {
 public:
  enum class Kind { Parse, Shape, Io, ChangedDuringWrite, EditConflict, CodexProfileOverridesRoute };

  static LivePatchError parse(std::string path, std::size_t line, std::size_t column, std::string message);
  // `expected` is the Chinese kind word: "对象", "表" or "数组".
  static LivePatchError shape(std::string path, KeyPath key_path, std::string expected);
  static LivePatchError io(std::string path, std::error_code error);
  static LivePatchError changed_during_write(std::string path);
  static LivePatchError edit_conflict(std::string path, std::vector<std::string> keys);
  static LivePatchError codex_profile_overrides_route(std::string profile, std::string keys);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  const std::string& message() const { return message_; }
  const KeyPath& key_path() const { return key_path_; }
  const std::string& expected() const { return expected_; }
  const std::error_code& io_error() const { return io_error_; }
  const std::vector<std::string>& keys() const { return keys_; }
  const std::string& profile() const { return profile_; }
  const std::string& route_keys() const { return route_keys_; }

  AppError into_app_error() const;
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  explicit LivePatchError(Kind kind) : kind_(kind) {}
  void finish() { display_ = into_app_error().display(); }

  Kind kind_;
  std::string path_;
  std::size_t line_ = 0, column_ = 0;
  std::string message_;
  KeyPath key_path_;
  std::string expected_;
  std::error_code io_error_;
  std::vector<std::string> keys_;
  std::string profile_, route_keys_;
  std::string display_;
};

// Line (1 + line feeds before `offset`) and column (1 + characters, not bytes, after the last of those
// line feeds) of a byte offset.
struct LineColumn {
  std::size_t line;
  std::size_t column;
};
LineColumn line_and_column(std::string_view text, std::size_t offset);

// Checks that a live file's bytes are UTF-8; throws Parse "不是 UTF-8 文本" at the first invalid byte.
void check_live_text_utf8(std::string_view path, std::string_view bytes);

}  // namespace vellmar::formats
