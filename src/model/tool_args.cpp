#include "model/tool_args.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(EnvConflict, "EnvConflict",
                   field<&EnvConflict::var_name_>("varName"),
                   field<&EnvConflict::var_value_>("varValue"),
                   field<&EnvConflict::source_type_>("sourceType"),
                   field<&EnvConflict::source_path_>("sourcePath"))

VELLMAR_RECORD_DEF(EnvBackupInfo, "EnvBackupInfo",
                   field<&EnvBackupInfo::backup_path_>("backupPath"),
                   field<&EnvBackupInfo::timestamp_>("timestamp"),
                   field<&EnvBackupInfo::conflicts_>("conflicts"))

// Either element may be missing from the array form.
VELLMAR_RECORD_DEF(WslShellPreferenceInput, "WslShellPreferenceInput",
                   field<&WslShellPreferenceInput::wsl_shell_>("wslShell").array_optional(),
                   field<&WslShellPreferenceInput::wsl_shell_flag_>("wslShellFlag").array_optional())

}  // namespace vellmar::model
