// A stacked provider's model entry and the price of one model per million tokens.
#pragma once

#include "model/record.h"

#include <optional>
#include <string>

namespace vellmar::model {

// One model that a provider offers in stack mode.
struct ClaudeStackModel {
  std::string model_;
  std::optional<std::string> display_name_;
  bool one_m_ = false;

  bool operator==(const ClaudeStackModel&) const = default;
};
VELLMAR_RECORD(ClaudeStackModel);

// Prices per million tokens, as decimal text (not checked here).
struct ModelPricingInfo {
  std::string model_id_;
  std::string display_name_;
  std::string input_cost_per_million_;
  std::string output_cost_per_million_;
  std::string cache_read_cost_per_million_;
  std::string cache_creation_cost_per_million_;

  bool operator==(const ModelPricingInfo&) const = default;
};
VELLMAR_RECORD(ModelPricingInfo);

}  // namespace vellmar::model
