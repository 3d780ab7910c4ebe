#include "model/universal_provider.h"

namespace vellmar::model {

namespace {
// A defaulted field that the array form must still carry.
template <class F>
F required_in_array(F f) {
  f.array_omissible = false;
  return f;
}
}  // namespace

VELLMAR_RECORD_DEF(UniversalProviderApps, "UniversalProviderApps",
                   field<&UniversalProviderApps::claude_>("claude").defaulted(),
                   field<&UniversalProviderApps::codex_>("codex").defaulted(),
                   field<&UniversalProviderApps::gemini_>("gemini").defaulted())

VELLMAR_RECORD_DEF(UniversalProvider, "UniversalProvider",
                   field<&UniversalProvider::id_>("id"),
                   field<&UniversalProvider::name_>("name"),
                   field<&UniversalProvider::provider_type_>("providerType"),
                   field<&UniversalProvider::apps_>("apps"),
                   field<&UniversalProvider::base_url_>("baseUrl"),
                   field<&UniversalProvider::api_key_>("apiKey"),
                   required_in_array(field<&UniversalProvider::models_>("models").defaulted()),
                   field<&UniversalProvider::website_url_>("websiteUrl"),
                   field<&UniversalProvider::notes_>("notes"),
                   field<&UniversalProvider::icon_>("icon"),
                   field<&UniversalProvider::icon_color_>("iconColor"),
                   field<&UniversalProvider::meta_>("meta"),
                   field<&UniversalProvider::created_at_>("createdAt"),
                   field<&UniversalProvider::sort_index_>("sortIndex"))

}  // namespace vellmar::model
