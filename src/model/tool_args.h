// Records of the tool area that travel with commands: an environment variable that would override a
// value the system writes into a tool's settings, the backup made before such variables are deleted, and
// the WSL shell chosen for one tool.
#pragma once

#include "model/record.h"

#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

// Answered by the conflict check and sent back to delete the variables it lists.
struct EnvConflict {
  std::string var_name_;
  std::string var_value_;
  std::string source_type_;  // "system" (the Windows environment in the registry) or "file"
  std::string source_path_;  // for "system": the registry key that holds the variable

  bool operator==(const EnvConflict&) const = default;
};
VELLMAR_RECORD(EnvConflict);

// One backup of environment variables before they were deleted: the result answered to the UI
// (compact) and the content of the backup file (pretty, two-space indentation). All three members are
// always written, in this order.
struct EnvBackupInfo {
  std::string backup_path_;
  std::string timestamp_;  // local time of the backup, "%Y%m%d_%H%M%S"
  std::vector<EnvConflict> conflicts_;  // the variables backed up, in the order given

  bool operator==(const EnvBackupInfo&) const = default;
};
VELLMAR_RECORD(EnvBackupInfo);

// The shell that runs one tool's commands inside WSL, and the flag that makes it run one command line.
struct WslShellPreferenceInput {
  std::optional<std::string> wsl_shell_;
  std::optional<std::string> wsl_shell_flag_;

  bool operator==(const WslShellPreferenceInput&) const = default;
};
VELLMAR_RECORD(WslShellPreferenceInput);

}  // namespace vellmar::model
