// What an editor save does when the user's file changed outside the editor.
#pragma once

#include <optional>
#include <string_view>

namespace vellmar::formats {

// "refuse" fails the write, "keepMine" writes the editor's value, "keepTheirs" keeps the file's value
// and applies the other changes.
enum class ConflictPolicy { Refuse, KeepMine, KeepTheirs };

inline std::optional<ConflictPolicy> conflict_policy_from_text(std::string_view text) {
  if (text == "refuse") return ConflictPolicy::Refuse;
  if (text == "keepMine") return ConflictPolicy::KeepMine;
  if (text == "keepTheirs") return ConflictPolicy::KeepTheirs;
  return std::nullopt;
}

inline const char* conflict_policy_text(ConflictPolicy p) {
  switch (p) {
    case ConflictPolicy::Refuse: return "refuse";
    case ConflictPolicy::KeepMine: return "keepMine";
    case ConflictPolicy::KeepTheirs: return "keepTheirs";
  }
  return "refuse";
}

}  // namespace vellmar::formats
