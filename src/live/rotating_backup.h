// Timestamped copies of a tool file that is rewritten in place (Hermes' config.yaml, OpenClaw's
// openclaw.json): before a write, the text it replaces is kept as "{prefix}_{local %Y%m%d_%H%M%S}{ext}"
// (with "_{n}" behind the stamp when that name is taken), and only the newest `keep` copies of the folder
// stay. The copies hold the tools' API keys: they are owner-only files in an owner-only folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vellmar::live {

struct RotatingBackup {
  std::filesystem::path dir_;
  std::string prefix_;                                // "hermes"
  std::string extension_;                             // ".yaml"
  std::initializer_list<std::string_view> counted_;   // the extensions the pruning counts: ".yaml", ".yml"
  std::string_view removal_warning_;                  // "[Tag] Failed to remove old ... backup {}: {}"
};

// Writes the copy, prunes the folder to the newest `keep` copies (by modification time) and answers the
// copy's path. A copy that cannot be removed is logged with `removal_warning_`. Throws AppError (Io) when
// the copy cannot be written or the folder cannot be listed.
std::filesystem::path write_rotating_backup(const RotatingBackup& backup, std::string_view text, std::size_t keep);

}  // namespace vellmar::live
