// Checks of a decoded record's key contract: which keys it accepts (each is refused when given twice,
// which an unknown key never is) and which it requires (each missing one is named), on JSON text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "model/record.h"

namespace vellmar::testing {

struct RecordKeys {
  std::string name;
  std::function<void(std::string_view)> read;  // decodes one JSON text, throws model::DecodeError
  std::vector<std::string> accepted;           // in declaration order
  std::vector<std::string> required;
};

// The reader's error text for `text`; empty when it reads.
inline std::string record_read_error(const RecordKeys& r, const std::string& text) {
  try {
    r.read(text);
  } catch (const model::DecodeError& e) {
    return e.message();
  }
  return "";
}

inline void expect_record_keys(const RecordKeys& r) {
  SCOPED_TRACE(r.name);
  auto is_required = [&](const std::string& k) {
    return std::find(r.required.begin(), r.required.end(), k) != r.required.end();
  };
  // Required members get a text, the others null (which every optional member reads as absent or empty).
  auto member = [&](const std::string& k) { return "\"" + k + "\":" + (is_required(k) ? "\"x\"" : "null"); };
  auto object_of = [&](const std::vector<std::string>& keys) {
    std::string text = "{";
    for (const std::string& k : keys) text += (text.size() > 1 ? "," : "") + member(k);
    return text + "}";
  };

  EXPECT_EQ(record_read_error(r, object_of(r.accepted)), "");
  EXPECT_EQ(record_read_error(r, object_of(r.required)), "");
  std::vector<std::string> with_unknown = r.required;
  with_unknown.insert(with_unknown.end(), {"zzUnknown", "zzUnknown"});
  EXPECT_EQ(record_read_error(r, object_of(with_unknown)), "") << "an unknown key given twice";

  for (const std::string& k : r.accepted) {
    std::vector<std::string> twice = r.required;
    twice.insert(twice.end(), {k, k});
    EXPECT_NE(record_read_error(r, object_of(twice)).find("duplicate field `" + k + "`"), std::string::npos) << k;
    // A key differing only in case is an unknown key.
    std::string upper = k;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    if (upper != k && !is_required(k)) {
      std::vector<std::string> cased = r.required;
      cased.insert(cased.end(), {upper, upper});
      EXPECT_EQ(record_read_error(r, object_of(cased)), "") << upper;
    }
  }
  for (const std::string& k : r.required) {
    std::vector<std::string> rest;
    for (const std::string& other : r.required)
      if (other != k) rest.push_back(other);
    EXPECT_EQ(record_read_error(r, object_of(rest)), "missing field `" + k + "`") << k;
  }
  EXPECT_NE(record_read_error(r, "\"text\"").find("invalid type: string \"text\""), std::string::npos);
  EXPECT_NE(record_read_error(r, "7").find("invalid type"), std::string::npos);
}

// The reader of a record type for a table row.
template <class T>
std::function<void(std::string_view)> record_reader() {
  return [](std::string_view text) { model::from_text<T>(text); };
}

}  // namespace vellmar::testing
