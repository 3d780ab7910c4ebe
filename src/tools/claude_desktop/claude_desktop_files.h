// Claude Desktop's own configuration files and the edits that point it at a gateway ("3p") or back at its
// built-in service ("1p"). Every edit is a key-path patch of the file as it is, so members the program does
// not own survive; the edits are carried out together as one journaled live operation by the caller.
//
// Where the program's keys go:
// - the main config and the gateway config name the deployment mode ("deploymentMode");
// - the gateway config also holds the two chooser keys of the gateway settings
//   ("disableDeploymentModeChooser", "coworkEgressAllowedHosts");
// - the program's own profile in the config library holds every other gateway key;
// - the library index lists that profile and marks it applied.
// Going back to "1p" takes out every key the gateway edits put in, wherever they put it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "formats/json_patch.h"
#include "live/live_file_edit.h"

namespace vellmar::tools {

// The program's profile in Claude Desktop's config library: the same id on every installation.
inline constexpr std::string_view claude_desktop_profile_id = "16214571-1225-5164-9986-875311440629";
inline constexpr std::string_view claude_desktop_profile_name = "ZQ Varnel";

struct ClaudeDesktopPaths {
  std::filesystem::path main_config_;         // <Claude dir>/claude_desktop_config.json
  std::filesystem::path config_3p_;           // <Claude 3p dir>/claude_desktop_config.json
  std::filesystem::path config_library_dir_;  // <Claude 3p dir>/configLibrary
  std::filesystem::path profile_file_;        // <library>/<profile id>.json
  std::filesystem::path library_meta_file_;   // <library>/_meta.json
  std::filesystem::path app_data_dir_;        // <home>/.vellmar

  bool operator==(const ClaudeDesktopPaths&) const = default;
};

// The Claude directory (`three_p` false) or the Claude 3p directory under `base`: "Claude" or "Claude-3p"
// when that exists (as anything), else the first in path order of the directories whose name starts with
// "Claude", is longer than five bytes and contains "-3p" exactly when `three_p` is set; none otherwise.
std::optional<std::filesystem::path> find_claude_data_dir(const std::filesystem::path& base, bool three_p);

// Under LOCALAPPDATA, else <home>/AppData/Local; a directory not found takes its default name. Never fails.
ClaudeDesktopPaths claude_desktop_paths();

// The gateway keys the program's profile owns; an edit of the profile removes those it does not set.
const std::vector<std::string>& claude_desktop_profile_owned_keys();
// The gateway settings members that go to the gateway config instead of the profile.
const std::vector<std::string>& claude_desktop_chooser_keys();

// One model offered through the gateway.
struct ClaudeDesktopInferenceModel {
  std::string name_;
  std::optional<std::string> label_;
  bool supports1m_ = false;

  bool operator==(const ClaudeDesktopInferenceModel&) const = default;
};

// The gateway settings object, members in this order: coworkEgressAllowedHosts ["*"],
// disableDeploymentModeChooser true, inferenceGatewayApiKey, inferenceGatewayAuthScheme "bearer",
// inferenceGatewayBaseUrl, inferenceProvider "gateway", and inferenceModels when `models` is given (a
// model without label and 1M flag as its name, else {"name", "labelOverride"?, "supports1m", "prefer1m"}).
json::value build_claude_desktop_gateway_config(std::string_view base_url, std::string_view api_key,
                                                const std::optional<std::vector<ClaudeDesktopInferenceModel>>& models);

// The patch that sets "deploymentMode" to `mode` ("3p" or "1p").
formats::JsonPatch deployment_mode_patch(std::string_view mode);

// The library index with the program's profile listed and applied (`apply`), or taken out (its entries
// removed; an "appliedId" naming it falls back to the first remaining entry's id, or goes). A missing file
// counts as {}. Throws formats::LivePatchError: parse errors, and "entries" that is not an array.
std::string edit_config_library_meta(bool apply, const std::filesystem::path& path,
                                     const std::optional<std::string>& current);

// The file edits, in order, that point Claude Desktop at the gateway described by `settings` (a JSON
// object: main config, gateway config, profile, library index) or, without settings, back to its built-in
// service (main config, gateway config, library index, and the profile only when `profile_exists`). Every
// file is written owner-only. Throws AppError (localized "claude_desktop.direct.settings_not_object" or
// ".unowned_key") before any edit is made when the settings are not an object or hold a member that is
// neither a chooser key nor a profile key: the way back could not take it out again.
std::vector<live::LiveFileEdit> claude_desktop_direct_edits(const ClaudeDesktopPaths& paths,
                                                            const std::optional<json::value>& settings,
                                                            bool profile_exists);

}  // namespace vellmar::tools
