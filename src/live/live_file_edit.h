// One requested edit of a tool's live file, as the tools' projections hand it out and the live-state
// journal (mode/operation.h) applies it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellmar::live {

// `edit_` gets the path and the current content (none: no file) and gives the new content, or none to
// remove the file; it throws formats::LivePatchError. `private_`: the new content is written owner-only.
struct LiveFileEdit {
  std::filesystem::path path_;
  bool private_ = false;
  std::function<std::optional<std::string>(const std::filesystem::path&, const std::optional<std::string>&)> edit_;
};

}  // namespace vellmar::live
