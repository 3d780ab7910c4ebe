#include "model/skills_sh.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(SkillsShApiSkill, "SkillsShApiSkill",
                   field<&SkillsShApiSkill::id_>("id"),
                   field<&SkillsShApiSkill::skill_id_>("skillId"),
                   field<&SkillsShApiSkill::name_>("name"),
                   field<&SkillsShApiSkill::installs_>("installs"),
                   field<&SkillsShApiSkill::source_>("source"))

}  // namespace vellmar::model
