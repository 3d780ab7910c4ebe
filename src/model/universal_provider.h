// A universal provider: one provider definition (endpoint, key, display data, options and a model choice
// per tool family) that the provider service applies to claude, codex and gemini at once. Kept as one
// JSON object of id to record under the settings key "universal_providers".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/provider.h"
#include "model/record.h"
#include "model/universal_models.h"

namespace vellmar::model {

// Which applications receive the definition; every flag defaults to false.
struct UniversalProviderApps {
  bool claude_ = false;
  bool codex_ = false;
  bool gemini_ = false;

  bool operator==(const UniversalProviderApps&) const = default;
};
VELLMAR_RECORD(UniversalProviderApps);

struct UniversalProvider {
  std::string id_;
  std::string name_;
  std::string provider_type_;
  UniversalProviderApps apps_;
  std::string base_url_;
  std::string api_key_;  // a secret: never logged
  UniversalProviderModels models_;
  std::optional<std::string> website_url_;
  std::optional<std::string> notes_;
  std::optional<std::string> icon_;
  std::optional<std::string> icon_color_;
  std::optional<ProviderMeta> meta_;
  std::optional<std::int64_t> created_at_;
  std::optional<std::uint64_t> sort_index_;

  bool operator==(const UniversalProvider&) const = default;
};
VELLMAR_RECORD(UniversalProvider);

}  // namespace vellmar::model
