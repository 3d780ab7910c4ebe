#include "model/zcode_model.h"

namespace vellmar::model {

// The array form of a limit needs both elements; modalities take an empty list for a missing one.
VELLMAR_RECORD_DEF(ZCodeModelLimit, "ZCodeModelLimit",
                   field<&ZCodeModelLimit::context_>("context"),
                   field<&ZCodeModelLimit::output_>("output"))

VELLMAR_RECORD_DEF(ZCodeModelModalities, "ZCodeModelModalities",
                   field<&ZCodeModelModalities::input_>("input").defaulted(),
                   field<&ZCodeModelModalities::output_>("output").defaulted())

}  // namespace vellmar::model
