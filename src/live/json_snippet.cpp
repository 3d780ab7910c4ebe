#include "live/json_snippet.h"

#include <string>
#include <vector>

#include "core/error.h"

namespace vellmar::live {

namespace {

bool scalar_equal(const json::value& a, const json::value& b) {
  auto is_int = [](const json::value& v) { return v.is_int64() || v.is_uint64(); };
  if (is_int(a) && is_int(b)) {
    if (a.is_int64() && b.is_int64()) return a.get_int64() == b.get_int64();
    if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
    const json::value& s = a.is_int64() ? a : b;
    const json::value& u = a.is_int64() ? b : a;
    return s.get_int64() >= 0 && static_cast<std::uint64_t>(s.get_int64()) == u.get_uint64();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::bj::kind::null: return true;
    case json::bj::kind::bool_: return a.get_bool() == b.get_bool();
    case json::bj::kind::double_: return a.get_double() == b.get_double();
    case json::bj::kind::string: return a.get_string() == b.get_string();
    default: return false;
  }
}

}  // namespace

bool json_value_contains(const json::value& target, const json::value& snippet) {
  if (snippet.is_object()) {
    if (!target.is_object()) return false;
    const auto& t = target.get_object();
    for (const auto& kv : snippet.get_object()) {
      auto it = t.find(kv.key());
      if (it == t.end() || !json_value_contains(it->value(), kv.value())) return false;
    }
    return true;
  }
  if (snippet.is_array()) {
    if (!target.is_array()) return false;
    const auto& t = target.get_array();
    std::vector<bool> matched(t.size(), false);
    for (const auto& s : snippet.get_array()) {
      bool found = false;
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (!matched[i] && json_value_contains(t[i], s)) {
          matched[i] = true;
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  return scalar_equal(target, snippet);
}

void subtract_json_snippet(json::value& target, const json::value& snippet) {
  if (!target.is_object() || !snippet.is_object()) return;
  auto& t = target.get_object();
  for (const auto& kv : snippet.get_object()) {
    auto it = t.find(kv.key());
    if (it == t.end()) continue;
    json::value& tv = it->value();
    const json::value& sv = kv.value();
    if (tv.is_array() && sv.is_array()) {
      auto& arr = tv.get_array();
      for (const auto& se : sv.get_array()) {
        for (auto e = arr.begin(); e != arr.end(); ++e) {
          if (json_value_contains(*e, se)) {
            arr.erase(e);
            break;
          }
        }
      }
      if (arr.empty()) t.stable_erase(it);
    } else if (sv.is_object()) {
      if (!tv.is_object()) continue;
      subtract_json_snippet(tv, sv);
      if (tv.get_object().empty()) t.stable_erase(it);
    } else if (json_value_contains(tv, sv)) {
      t.stable_erase(it);
    }
  }
}

json::value parse_json_snippet(std::string_view snippet, std::string_view invalid_text) {
  try {
    return json::parse(snippet);
  } catch (const json::ParseFailure& e) {
    throw AppError::message(std::string(invalid_text) + e.what());
  }
}

}  // namespace vellmar::live
