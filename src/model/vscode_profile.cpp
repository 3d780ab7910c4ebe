#include "model/vscode_profile.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(VsCodeUseDefaultFlags, "VsCodeUseDefaultFlags",
                   field<&VsCodeUseDefaultFlags::language_models_>("languageModels").defaulted())

}  // namespace vellmar::model
