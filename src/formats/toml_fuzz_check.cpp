#include "formats/toml_fuzz_check.h"

#include <boost/json.hpp>

#include "core/json.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"

namespace vellmar::formats {

std::string toml_roundtrip_failure(std::string_view input) {
  TomlDocument doc;
  try {
    doc = TomlDocument::parse(input);
  } catch (const TomlParseFailure& f) {
    if (f.error().line < 1 || f.error().column < 1 || f.error().offset > input.size()) return "error position out of range";
    return {};
  }
  if (doc.render() != input) return "untouched render differs from the input";

  // Canonical texts of the entries are documents of their own.
  for (const auto& e : doc.root().entries()) {
    std::string canonical = toml_value_to_string(e.item);
    try {
      TomlDocument::parse(canonical);
    } catch (const TomlParseFailure& f) {
      return "canonical text does not parse: " + f.error().display() + "\n" + canonical;
    }
  }

  // Edits through the public editing calls only.
  TomlTable& root = doc.root();
  // A copy of the first table, written as an inline table.
  for (const auto& e : root.entries()) {
    if (const TomlTable* t = e.item.as_table()) {
      root.set("zz_inline", TomlItem(TomlValue::inline_table(*t)));
      break;
    }
  }
  if (!root.empty()) {
    const std::string first = root.entries().front().key.name;
    if (root.get(first)->is_value()) toml_set_value_keeping_decor(root, first, TomlItem(TomlValue::integer(7)));
  }
  if (root.size() > 1) root.remove(root.entries()[1].key.name);
  for (auto& e : root.entries()) {
    if (TomlTable* t = e.item.as_table_like()) {
      t->set("zz_in", TomlItem(TomlValue::boolean(true)));
      break;
    }
  }
  root.set("zz_fuzz", TomlItem(TomlValue::string("q\"uote\\ \n\t\x01 é")));
  toml_set_at_path(doc, {"zz_a", "zz b", "zz_c"}, TomlItem(TomlValue::floating(1.5)));

  std::string edited = doc.render();
  TomlDocument again;
  try {
    again = TomlDocument::parse(edited);
  } catch (const TomlParseFailure& f) {
    return "edited document does not parse: " + f.error().display() + "\n" + edited;
  }
  if (json::to_canonical(toml_to_json(again.root())) != json::to_canonical(toml_to_json(doc.root())))
    return "edited document reads back different values\n" + edited;
  if (again.render() != edited) return "edited document does not round-trip";
  return {};
}

}  // namespace vellmar::formats
