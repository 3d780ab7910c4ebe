#include "model/diagnostics.h"

namespace vellmar::model {

// Written with all four keys, an unknown version or source as null; the array form gives all four.
VELLMAR_RECORD_DEF(ClientDiagnostic, "ClientDiagnostic",
                   field<&ClientDiagnostic::id_>("id"),
                   field<&ClientDiagnostic::status_>("status"),
                   field<&ClientDiagnostic::version_>("version").null_if_none(),
                   field<&ClientDiagnostic::source_>("source").null_if_none())

}  // namespace vellmar::model
