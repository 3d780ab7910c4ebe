// One hit of the skills directory service's search reply.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <string>

namespace vellmar::model {

struct SkillsShApiSkill {
  std::string id_;        // the service's id of the hit
  std::string skill_id_;
  std::string name_;
  std::uint64_t installs_ = 0;
  std::string source_;    // where the skill comes from, as the service names it

  bool operator==(const SkillsShApiSkill&) const = default;
};
VELLMAR_RECORD(SkillsShApiSkill);

}  // namespace vellmar::model
