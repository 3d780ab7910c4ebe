#include "model/model_list.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(ModelEntry, "ModelEntry",
                   field<&ModelEntry::id_>("id"),
                   field<&ModelEntry::owned_by_>("owned_by"),
                   field<&ModelEntry::supported_endpoint_types_>("supported_endpoint_types"))

VELLMAR_RECORD_DEF(ModelsResponse, "ModelsResponse",
                   field<&ModelsResponse::data_>("data"),
                   field<&ModelsResponse::models_>("models"))

}  // namespace vellmar::model
