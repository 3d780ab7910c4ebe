#include "model/pricing.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(ClaudeStackModel, "ClaudeStackModel",
                   field<&ClaudeStackModel::model_>("model"),
                   field<&ClaudeStackModel::display_name_>("displayName").array_optional(),
                   field<&ClaudeStackModel::one_m_>("oneM").defaulted().omit_if_false())

VELLMAR_RECORD_DEF(ModelPricingInfo, "ModelPricingInfo",
                   field<&ModelPricingInfo::model_id_>("modelId"),
                   field<&ModelPricingInfo::display_name_>("displayName"),
                   field<&ModelPricingInfo::input_cost_per_million_>("inputCostPerMillion"),
                   field<&ModelPricingInfo::output_cost_per_million_>("outputCostPerMillion"),
                   field<&ModelPricingInfo::cache_read_cost_per_million_>("cacheReadCostPerMillion"),
                   field<&ModelPricingInfo::cache_creation_cost_per_million_>("cacheCreationCostPerMillion"))

}  // namespace vellmar::model
