// The "useDefaultFlags" object of a profile entry in VS Code's global storage file; a missing or null
// object is absent in the entry that holds it.
#pragma once

#include "model/record.h"

namespace vellmar::model {

struct VsCodeUseDefaultFlags {
  bool language_models_ = false;

  bool operator==(const VsCodeUseDefaultFlags&) const = default;
};
VELLMAR_RECORD(VsCodeUseDefaultFlags);

}  // namespace vellmar::model
