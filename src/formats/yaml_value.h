// Conversions between the JSON value tree and the YAML value tree (tools/yaml_doc.h), for YAML
// configuration edited through JSON (Hermes's MCP entries and provider settings).
//
// Both go through text, so the result is what the YAML reader or the JSON side would make of the other
// side's serialised form: JSON to YAML reads compact JSON text as YAML; YAML to JSON writes block YAML text,
// reads it back and takes the JSON value of what was read (tags looked through, scalar mapping keys as
// their text). Key order is kept both ways.
#pragma once

#include "core/json.h"
#include "formats/yaml_doc.h"

namespace vellmar::formats {

using YamlValue = formats::yaml::Value;
using YamlPair = formats::yaml::Pair;

// AppError Config "Failed to serialize JSON value: {}" (a number JSON text cannot carry) or "Failed to
// convert JSON to YAML: {}".
YamlValue json_to_yaml_value(const json::value& value);

// AppError Config "Failed to serialize YAML value: {}" (what block YAML cannot carry, such as a sequence as
// a key) or "Failed to convert YAML to JSON: {}" (what JSON cannot hold: null, sequence, mapping or tagged
// keys, keys that become equal as text, infinite and NaN floats).
json::value yaml_to_json_value(const YamlValue& value);

}  // namespace vellmar::formats
