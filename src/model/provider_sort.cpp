#include "model/provider_sort.h"

#include "model/record_extras.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(ProviderSortUpdate, "ProviderSortUpdate",
                   field<&ProviderSortUpdate::id_>("id"),
                   usize_field(field<&ProviderSortUpdate::sort_index_>("sortIndex")))

}  // namespace vellmar::model
