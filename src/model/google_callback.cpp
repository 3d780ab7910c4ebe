#include "model/google_callback.h"

#include "core/text.h"

#include <array>

namespace vellmar::model {

VELLMAR_RECORD_DEF(GoogleCallbackQuery, "GoogleCallbackQuery",
                   field<&GoogleCallbackQuery::state_>("state"),
                   field<&GoogleCallbackQuery::code_>("code"),
                   field<&GoogleCallbackQuery::error_>("error"))

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space; "%XX" is a byte; a "%" not followed by two hex digits stays as it is. The bytes are
// read as UTF-8 with invalid sequences replaced.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return text::to_valid_utf8(bytes);
}

}  // namespace

std::string_view query_of_target(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

GoogleCallbackQuery decode_google_callback_query(std::string_view query) {
  GoogleCallbackQuery out;
  std::array<bool, 3> seen{};
  static constexpr std::array<std::string_view, 3> keys{"state", "code", "error"};
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    pos = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string key = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (key != keys[i]) continue;
      if (seen[i]) throw DecodeError("duplicate field `" + key + "`");
      seen[i] = true;
      if (i == 0) out.state_ = std::move(value);
      else if (i == 1) out.code_ = std::move(value);
      else out.error_ = std::move(value);
    }
  }
  if (!seen[0]) throw DecodeError("missing field `state`");
  return out;
}

}  // namespace vellmar::model
