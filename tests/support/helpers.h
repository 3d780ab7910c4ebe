// Small helpers that many test files share.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"

// The permission bits of `p` (following links); a failing stat fails the test.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A JSON value from literal text.
inline vellmar::json::value J(std::string_view text) { return vellmar::json::parse(text); }

// The AppError that `f` throws; no error fails the test.
inline vellmar::AppError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const vellmar::AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no AppError";
  return vellmar::AppError::message("none");
}

// The display text of the AppError that `f` throws; no error fails the test.
inline std::string error_display(const std::function<void()>& f) {
  try {
    f();
  } catch (const vellmar::AppError& e) {
    return e.display();
  }
  ADD_FAILURE() << "no AppError";
  return {};
}

// URL-safe base64 without padding, for building test tokens.
inline std::string base64url(std::string_view in) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = ((acc << 8) | c) & 0xFFFFu;
    for (bits += 8; bits >= 6;) out.push_back(digits[(acc >> (bits -= 6)) & 63]);
  }
  if (bits > 0) out.push_back(digits[(acc << (6 - bits)) & 63]);
  return out;
}
