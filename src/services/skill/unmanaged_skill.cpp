#include "services/skill/unmanaged_skill.h"

namespace vellmar::services::skill {

json::value to_json(const UnmanagedSkill& skill) {
  json::object o;
  o.reserve(5);
  o.emplace("directory", json::value(skill.directory));
  o.emplace("name", json::value(skill.name));
  if (skill.description) o.emplace("description", json::value(*skill.description));
  json::array found;
  found.reserve(skill.found_in.size());
  for (const std::string& f : skill.found_in) found.emplace_back(f);
  o.emplace("foundIn", std::move(found));
  o.emplace("path", json::value(skill.path));
  return o;
}

void tag_invoke(const boost::json::value_from_tag&, boost::json::value& out, const UnmanagedSkill& skill) {
  out = to_json(skill);
}

}  // namespace vellmar::services::skill
