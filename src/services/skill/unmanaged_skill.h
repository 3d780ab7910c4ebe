// A skill found in a tool's skills directory that the skill store does not manage (one element of the
// `scan_unmanaged_skills` answer).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value_from.hpp>

#include "core/json.h"

namespace vellmar::services::skill {

struct UnmanagedSkill {
  std::string directory;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> found_in;
  std::string path;
};

// {"directory", "name", "description" (only when present), "foundIn" (always, also empty), "path"}.
json::value to_json(const UnmanagedSkill& skill);

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& out, const UnmanagedSkill& skill);

}  // namespace vellmar::services::skill
