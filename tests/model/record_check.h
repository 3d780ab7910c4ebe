// Table helpers for record tests: round trips from text and from value trees, and error texts.
#pragma once

#include <gtest/gtest.h>

#include "core/json.h"
#include "model/record.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace record_check {

namespace model = vellmar::model;
namespace json = vellmar::json;

// The display text of a failed read from text ("" when it reads).
template <class T>
std::string text_error(std::string_view text) {
  try {
    model::from_text<T>(text);
  } catch (const model::DecodeError& e) {
    return e.display();
  }
  return "";
}

// The text of a failed read from the value tree of `text` ("" when it reads).
template <class T>
std::string tree_error(std::string_view text) {
  try {
    model::from_value<T>(json::parse(text));
  } catch (const model::DecodeError& e) {
    return e.display();
  }
  return "";
}

// Each text reads (from text and from its tree) and writes back byte for byte.
template <class T>
void round_trips(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(model::to_text(model::from_text<T>(t)), t);
    EXPECT_EQ(model::to_text(model::from_value<T>(json::parse(t))), t);
  }
}

// Each input reads (from text and from its tree) and writes the given output.
template <class T>
void normalizes(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(model::to_text(model::from_text<T>(in)), out);
    EXPECT_EQ(model::to_text(model::from_value<T>(json::parse(in))), out);
  }
}

struct ErrorCase {
  std::string text;
  std::string error;  // the message without position
};

// Each text fails with the message: from its value tree as it is, from text with a position behind it.
template <class T>
void fails(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tree_error<T>(c.text), c.error);
    std::string from_text = text_error<T>(c.text);
    EXPECT_EQ(from_text.substr(0, c.error.size() + 14), c.error + " at line 1 col") << from_text;
  }
}

}  // namespace record_check
