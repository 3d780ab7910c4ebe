// Making the current OMO / OMO Slim provider live: its variant parts go to the plug-in's configuration
// writer. The writer itself (which file, how the rest of it is kept, the plug-in list) sits behind
// `OmoConfigWriter`; `omo_file_writer()` is the one that writes the files (tools/opencode/omo_config.h).
#pragma once

#include <optional>

#include "model/provider.h"
#include "tools/opencode/omo_variants.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

class OmoConfigWriter {
 public:
  virtual ~OmoConfigWriter() = default;
  // Writes the parts into the variant's file, or clears it with none. Throws AppError.
  virtual void write(const tools::OmoVariant& variant, const std::optional<tools::OmoProviderParts>& parts) = 0;
  // Takes the variant's configuration and plug-in away (the other variant of a switch). Throws AppError.
  virtual void disable(const tools::OmoVariant& variant) = 0;
};

// The writer of the variant files in OpenCode's configuration directory.
OmoConfigWriter& omo_file_writer();

// Writes the parts of the category's current opencode provider, or no parts when the category has none.
// The database's and the writer's errors pass through unchanged.
void omo_write_variant_config(const database::Database& db, OmoConfigWriter& writer, const tools::OmoVariant& variant);
// Writes the parts of the given provider.
void omo_write_provider_config(OmoConfigWriter& writer, const model::Provider& provider, const tools::OmoVariant& variant);

}  // namespace vellmar::services::provider
