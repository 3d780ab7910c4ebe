#include "tools/opencode/omo_variants.h"

namespace vellmar::tools {

const OmoVariant* omo_variant_for_category(std::string_view category) {
  for (const OmoVariant* variant : OMO_VARIANTS) {
    if (variant->category == category) return variant;
  }
  return nullptr;
}

OmoProviderParts omo_provider_parts(const json::value& settings, const OmoVariant& variant) {
  OmoProviderParts parts;
  const json::object* obj = settings.if_object();
  if (!obj) return parts;
  auto copy = [&](std::string_view key) -> std::optional<json::value> {
    const json::value* v = obj->if_contains(key);
    return v ? std::optional<json::value>(*v) : std::nullopt;
  };
  parts.agents = copy("agents");
  if (variant.has_categories) parts.categories = copy("categories");
  parts.other_fields = copy("otherFields");
  return parts;
}

}  // namespace vellmar::tools
