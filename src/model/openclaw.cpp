#include "model/openclaw.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(OpenClawModelCost, "OpenClawModelCost",
                   finite_number<"OpenClawModelCost input">(field<&OpenClawModelCost::input_>("input")),
                   finite_number<"OpenClawModelCost output">(field<&OpenClawModelCost::output_>("output")),
                   field<&OpenClawModelCost::other_>("").catch_all())

VELLMAR_RECORD_DEF(OpenClawModelEntry, "OpenClawModelEntry",
                   field<&OpenClawModelEntry::id_>("id"),
                   field<&OpenClawModelEntry::name_>("name"),
                   field<&OpenClawModelEntry::alias_>("alias"),
                   field<&OpenClawModelEntry::cost_>("cost"),
                   field<&OpenClawModelEntry::context_window_>("contextWindow"),
                   field<&OpenClawModelEntry::other_>("").catch_all())

VELLMAR_RECORD_DEF(OpenClawDefaultModel, "OpenClawDefaultModel",
                   field<&OpenClawDefaultModel::primary_>("primary"),
                   field<&OpenClawDefaultModel::fallbacks_>("fallbacks").defaulted().omit_if_empty(),
                   field<&OpenClawDefaultModel::other_>("").catch_all())

VELLMAR_RECORD_DEF(OpenClawModelCatalogEntry, "OpenClawModelCatalogEntry",
                   field<&OpenClawModelCatalogEntry::alias_>("alias"),
                   field<&OpenClawModelCatalogEntry::other_>("").catch_all())

VELLMAR_RECORD_DEF(OpenClawAgentsDefaults, "OpenClawAgentsDefaults",
                   field<&OpenClawAgentsDefaults::model_>("model"),
                   field<&OpenClawAgentsDefaults::models_>("models"),
                   field<&OpenClawAgentsDefaults::other_>("").catch_all())

VELLMAR_RECORD_DEF(OpenClawToolsConfig, "OpenClawToolsConfig",
                   field<&OpenClawToolsConfig::profile_>("profile"),
                   field<&OpenClawToolsConfig::allow_>("allow").defaulted().omit_if_empty(),
                   field<&OpenClawToolsConfig::deny_>("deny").defaulted().omit_if_empty(),
                   field<&OpenClawToolsConfig::other_>("").catch_all())

}  // namespace vellmar::model
