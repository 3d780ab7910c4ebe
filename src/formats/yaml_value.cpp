#include "formats/yaml_value.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/error.h"

namespace vellmar::formats {

namespace {

using formats::yaml::Value;

void check_finite(const json::value& v) {
  if (v.is_double() && !std::isfinite(v.get_double())) throw std::runtime_error("number is not finite");
  if (v.is_array())
    for (const json::value& item : v.get_array()) check_finite(item);
  if (v.is_object())
    for (const auto& member : v.get_object()) check_finite(member.value());
}

// The text a scalar key stands for in JSON: the key as the YAML text wrote it.
std::string json_key(const Value& key) {
  if (key.is_tagged()) throw std::runtime_error("a tagged mapping key cannot be a JSON key");
  switch (key.kind()) {
    case Value::Kind::String: return key.text();
    case Value::Kind::Bool: return key.as_bool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(key.as_int());
    case Value::Kind::UInt: return std::to_string(key.as_uint());
    case Value::Kind::Float: {
      std::string text = formats::yaml::emit_document(key);
      text.pop_back();  // the line end
      return text;
    }
    case Value::Kind::Null: throw std::runtime_error("a null mapping key cannot be a JSON key");
    default: throw std::runtime_error("a sequence or mapping key cannot be a JSON key");
  }
}

json::value checked_json(const Value& tagged) {
  const Value& v = tagged.untagged();
  switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int();
    case Value::Kind::UInt: return v.as_uint();
    case Value::Kind::Float:
      if (!std::isfinite(v.as_float())) throw std::runtime_error("an infinite or NaN float is not a JSON number");
      return v.as_float();
    case Value::Kind::String: return json::value(v.text());
    case Value::Kind::Sequence: {
      json::array out;
      for (const Value& item : v.items()) out.push_back(checked_json(item));
      return out;
    }
    case Value::Kind::Mapping: {
      json::object out;
      for (const formats::yaml::Pair& p : v.pairs()) {
        std::string key = json_key(p.key);
        if (out.contains(key)) throw std::runtime_error(fmt::format("duplicate JSON key {}", json::quote(key)));
        out[key] = checked_json(p.value);
      }
      return out;
    }
    case Value::Kind::Tagged: break;
  }
  return nullptr;
}

}  // namespace

YamlValue json_to_yaml_value(const json::value& value) {
  std::string text;
  try {
    check_finite(value);
    text = json::to_compact(value);
  } catch (const std::exception& e) {
    throw AppError::config(fmt::format("Failed to serialize JSON value: {}", e.what()));
  }
  formats::yaml::ReadResult read = formats::yaml::read_document(text);
  if (read.error) throw AppError::config(fmt::format("Failed to convert JSON to YAML: {}", read.error->display()));
  return read.value.value_or(Value::null());
}

json::value yaml_to_json_value(const YamlValue& value) {
  std::string text;
  try {
    text = formats::yaml::emit_document(value);
  } catch (const std::exception& e) {
    throw AppError::config(fmt::format("Failed to serialize YAML value: {}", e.what()));
  }
  formats::yaml::ReadResult read = formats::yaml::read_document(text);
  if (read.error) throw AppError::config(fmt::format("Failed to convert YAML to JSON: {}", read.error->display()));
  try {
    return checked_json(read.value.value_or(Value::null()));
  } catch (const std::exception& e) {
    throw AppError::config(fmt::format("Failed to convert YAML to JSON: {}", e.what()));
  }
}

}  // namespace vellmar::formats
