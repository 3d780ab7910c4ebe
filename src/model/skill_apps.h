// The per-application flags of a skill, and one unmanaged skill chosen for import with the applications
// to enable it in. There is no flag for claude-desktop or openclaw; such keys are ignored.
#pragma once

#include "model/record.h"

#include <string>

namespace vellmar::model {

struct SkillApps {
  bool mcode_ = false;
  bool kimi_ = false;
  bool dsh_ = false;
  bool workbuddy_ = false;
  bool agy_ = false;
  bool copilot_ = false;
  bool codebuddy_ = false;
  bool zcode_ = false;
  bool claude_ = false;
  bool codex_ = false;
  bool gemini_ = false;
  bool grokbuild_ = false;
  bool opencode_ = false;
  bool hermes_ = false;
  bool pi_ = false;
  bool omp_ = false;

  bool operator==(const SkillApps&) const = default;
};
VELLMAR_RECORD(SkillApps);

struct ImportSkillSelection {
  std::string directory_;
  SkillApps apps_;

  bool operator==(const ImportSkillSelection&) const = default;
};
VELLMAR_RECORD(ImportSkillSelection);

}  // namespace vellmar::model
