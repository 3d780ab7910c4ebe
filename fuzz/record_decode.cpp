// The typed record reader on arbitrary text: it never crashes, a read from text is never more lenient
// than a read from the value tree, and whatever reads writes a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/provider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = vellmar::json;
  namespace model = vellmar::model;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<model::Provider> from_text;
  try {
    from_text = model::from_text<model::Provider>(text);
  } catch (const model::DecodeError& e) {
    if (e.position() && e.position()->line == 0) std::abort();
  }
  auto tree = json::try_parse(text);
  if (!tree) {
    if (from_text) std::abort();
    return 0;
  }
  std::optional<model::Provider> from_tree;
  try {
    from_tree = model::from_value<model::Provider>(*tree);
  } catch (const model::DecodeError& e) {
    if (e.position()) std::abort();
  }
  if (from_text && !from_tree) std::abort();
  if (!from_tree) return 0;
  std::string once = model::to_text(*from_tree);
  if (from_text && model::to_text(*from_text) != once) std::abort();
  if (model::to_text(model::from_text<model::Provider>(once)) != once) std::abort();
  return 0;
}
