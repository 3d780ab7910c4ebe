// Fuzz target for the round-trip JSONC/JSON5 document and the JSON live-patch document.
//
// Invariants: a text that reads renders back byte for byte; setting a document to its own value gives the
// input bytes; an edit either fails with a Config error or produces text that reads back as the new value;
// a JSON document renders to text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "formats/json_patch.h"
#include "formats/jsonc_document.h"

#ifndef FUZZ_CHECK
#include <cstdio>
#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)
#endif

namespace vellmar::fuzzing {

inline void check_jsonc_edit(formats::JsoncDocument doc) {
  using namespace vellmar::formats;
  json::value next = doc.current;
  if (next.is_object()) {
    json::object& o = next.get_object();
    if (!o.empty()) o.stable_erase(o.begin());
    if (!o.empty()) (o.end() - 1)->value() = "fuzz";
    o["zz_new"] = json::parse(R"({"a": [1, 2.5, null], "b": "\u00e9"})");
  } else {
    json::array& a = next.get_array();
    if (!a.empty()) a.erase(a.begin());
    a.emplace_back(json::parse(R"({"k": [true]})"));
  }
  try {
    jsonc_set_value(doc, next);
  } catch (const AppError& e) {
    // Only a changed duplicate key may refuse the edit.
    FUZZ_CHECK(e.kind() == AppError::Kind::Config);
    FUZZ_CHECK(e.text().rfind("Cannot edit duplicate JSONC key: ", 0) == 0);
    return;
  }
  std::string out = serialize_jsonc_checked(doc);
  FUZZ_CHECK(json_values_equal(json5_parse(out), next));
}

inline void check_jsonc_document(std::string_view input) {
  using namespace vellmar::formats;
  Json5Parsed parsed;
  try {
    parsed = json5_read(input);
  } catch (const Json5Error&) {
    return;
  }
  FUZZ_CHECK(jsonc_render(parsed.tree) == input);
  if (!parsed.value.is_object() && !parsed.value.is_array()) return;
  JsoncRoot root = parsed.value.is_object() ? JsoncRoot::Object : JsoncRoot::Array;
  JsoncDocument doc = jsonc_parse_document(input, root);
  FUZZ_CHECK(!jsonc_set_value(doc, doc.current));
  FUZZ_CHECK(serialize_jsonc_checked(doc) == input);
  check_jsonc_edit(doc);
  if (root == JsoncRoot::Array) {
    JsoncDocument arr = jsonc_parse_document(input, root);
    jsonc_remove_array_elements(arr, [](const json::value& v) { return v.is_number(); });
    FUZZ_CHECK(json_values_equal(json5_parse(serialize_jsonc_checked(arr)), arr.current));
  } else {
    (void)jsonc_count_top_level_key(doc, "model");
  }
}

inline void check_json_document(std::string_view input) {
  using namespace vellmar::formats;
  const std::filesystem::path path = "/fuzz/settings.json";
  JsonDocument doc;
  try {
    doc = parse_json_document(path, input);
  } catch (const LivePatchError& e) {
    FUZZ_CHECK(e.kind() == LivePatchError::Kind::Parse || e.kind() == LivePatchError::Kind::Shape);
    return;
  }
  std::string out = render_json_document(path, doc);
  JsonDocument again = parse_json_document(path, out);
  FUZZ_CHECK(json_values_equal(again.value, doc.value));
  FUZZ_CHECK(again.bom == doc.bom);
  JsonPatch patch;
  patch.set.emplace_back(KeyPath{"env", "FUZZ"}, "x");
  patch.remove.push_back({"model"});
  try {
    apply_json_patch(patch, path, doc.value);
  } catch (const LivePatchError& e) {
    FUZZ_CHECK(e.kind() == LivePatchError::Kind::Shape);
    return;
  }
  FUZZ_CHECK(json_values_equal(parse_json_document(path, render_json_document(path, doc)).value, doc.value));
}

}  // namespace vellmar::fuzzing

#ifndef VELLMAR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  vellmar::fuzzing::check_jsonc_document(input);
  vellmar::fuzzing::check_json_document(input);
  return 0;
}
#endif
