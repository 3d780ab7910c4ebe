#include "model/skill_apps.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(SkillApps, "SkillApps",
                   field<&SkillApps::mcode_>("mcode").defaulted(),
                   field<&SkillApps::kimi_>("kimi").defaulted(),
                   field<&SkillApps::dsh_>("dsh").defaulted(),
                   field<&SkillApps::workbuddy_>("workbuddy").defaulted(),
                   field<&SkillApps::agy_>("agy").defaulted(),
                   field<&SkillApps::copilot_>("copilot").defaulted(),
                   field<&SkillApps::codebuddy_>("codebuddy").defaulted(),
                   field<&SkillApps::zcode_>("zcode").defaulted(),
                   field<&SkillApps::claude_>("claude").defaulted(),
                   field<&SkillApps::codex_>("codex").defaulted(),
                   field<&SkillApps::gemini_>("gemini").defaulted(),
                   field<&SkillApps::grokbuild_>("grokbuild").defaulted(),
                   field<&SkillApps::opencode_>("opencode").defaulted(),
                   field<&SkillApps::hermes_>("hermes").defaulted(),
                   field<&SkillApps::pi_>("pi").defaulted(),
                   field<&SkillApps::omp_>("omp").defaulted())

VELLMAR_RECORD_DEF(ImportSkillSelection, "ImportSkillSelection",
                   field<&ImportSkillSelection::directory_>("directory"),
                   field<&ImportSkillSelection::apps_>("apps").defaulted())

}  // namespace vellmar::model
