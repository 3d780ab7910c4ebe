// Guarded live-file edits: an editor save or a direct switch reaches a live file only where the file still
// holds what the editor showed. Each guard names a key with the value the editor started from (`before`)
// and the value to write (`after`); a key whose live value is neither was changed by someone else and is a
// conflict, handled by the user's ConflictPolicy. Pure text-to-text: the caller writes the result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/env_file.h"
#include "formats/json_patch.h"

namespace vellmar::live {

// JSON guards are EditorEdits: `path`, `before` (the base), `after` (the target).
struct GuardedJsonEdit {
  std::optional<formats::JsonPatch> patch;
  std::vector<formats::EditorEdit> guards;
  formats::ConflictPolicy policy = formats::ConflictPolicy::Refuse;
};

// For the Gemini CLI settings.json: guards compare the live value without the provider-owned paths, and
// the provider-owned values survive the guard patch.
struct GeminiGuardedSettingsEdit {
  std::optional<formats::JsonPatch> patch;
  std::optional<std::vector<formats::EditorEdit>> guards;
  formats::ConflictPolicy policy = formats::ConflictPolicy::Refuse;
};

struct EnvEditGuard {
  std::string key;
  std::optional<std::string> base;
  std::optional<std::string> target;
};

struct GuardedEnvEdit {
  std::optional<formats::EnvLivePatch> patch;
  std::optional<std::vector<EnvEditGuard>> guards;
  formats::ConflictPolicy policy = formats::ConflictPolicy::Refuse;
};

// Each takes the file path (for errors) and the current text (nothing when the file does not exist) and
// returns the new text; throws LivePatchError (EditConflict under "refuse", Parse, Shape).
std::string render_guarded_json_edit(const GuardedJsonEdit& edit, const std::filesystem::path& path,
                                     std::optional<std::string_view> text);
std::string render_gemini_guarded_settings_edit(const GeminiGuardedSettingsEdit& edit,
                                                const std::filesystem::path& path,
                                                std::optional<std::string_view> text);
std::string render_guarded_env_edit(const GuardedEnvEdit& edit, const std::filesystem::path& path,
                                    std::optional<std::string_view> text);

}  // namespace vellmar::live
