// The model list that an OpenAI-compatible endpoint answers, as read by the model-list fetch. Keys keep
// the endpoint's spelling; keys not named here are ignored.
#pragma once

#include "model/record.h"

#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

struct ModelEntry {
  std::string id_;
  std::optional<std::string> owned_by_;
  std::optional<json::value> supported_endpoint_types_;  // kept as the endpoint sent it

  bool operator==(const ModelEntry&) const = default;
};
VELLMAR_RECORD(ModelEntry);

struct ModelsResponse {
  std::optional<std::vector<ModelEntry>> data_;
  std::optional<json::value> models_;

  bool operator==(const ModelsResponse&) const = default;
};
VELLMAR_RECORD(ModelsResponse);

}  // namespace vellmar::model
