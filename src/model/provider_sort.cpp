#include "model/provider_sort.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(ProviderSortUpdate, "ProviderSortUpdate",
                   field<&ProviderSortUpdate::id_>("id"),
                   field<&ProviderSortUpdate::sort_index_>("sortIndex").usize())

}  // namespace vellmar::model
