#include "services/provider/terminal_settings.h"

namespace vellmar::services::provider {

void copy_members_unless_excluded(const json::object& source, json::object& target, const json::object* exclude) {
  for (const auto& member : source) {
    if (exclude != nullptr && exclude->contains(member.key())) continue;
    target.insert_or_assign(member.key(), member.value());
  }
}

}  // namespace vellmar::services::provider
