#include "services/provider/omo_variant_config.h"

#include "database/dao/providers.h"
#include "database/database.h"
#include "tools/opencode/omo_config.h"

namespace vellmar::services::provider {

namespace {

class OmoFileWriter final : public OmoConfigWriter {
 public:
  void write(const tools::OmoVariant& variant, const std::optional<tools::OmoProviderParts>& parts) override {
    tools::write_omo_config(variant, parts);
  }
  void disable(const tools::OmoVariant& variant) override { tools::disable_current_omo_config(variant); }
};

}  // namespace

OmoConfigWriter& omo_file_writer() {
  static OmoFileWriter writer;
  return writer;
}

void omo_write_variant_config(const database::Database& db, OmoConfigWriter& writer, const tools::OmoVariant& variant) {
  std::optional<model::Provider> current =
      database::ProviderTable(db).get_providers_by_category(model::AppType::OpenCode, variant.category);
  std::optional<tools::OmoProviderParts> parts;
  if (current) parts = tools::omo_provider_parts(current->settings_config_, variant);
  writer.write(variant, parts);
}

void omo_write_provider_config(OmoConfigWriter& writer, const model::Provider& provider, const tools::OmoVariant& variant) {
  writer.write(variant, tools::omo_provider_parts(provider.settings_config_, variant));
}

}  // namespace vellmar::services::provider
