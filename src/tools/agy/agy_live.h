// Making an Antigravity provider live in its gateway config.json, and the provider editor's view of that
// file. The program owns the top-level members "gateway" and "models" and every top-level member that a
// projection (agy_gateway.h) sets; the patch takes out what the previously applied provider set only while
// the file still holds that provider's value, so a member the user changed stays. Everything else in the
// file is the user's and is kept.
//
// Everything here is pure except `agy_editor_live_view`, which reads the file (and never writes it).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "formats/conflict_policy.h"
#include "formats/json_patch.h"
#include "live/live_file_edit.h"
#include "model/provider.h"
#include "tools/agy/agy_gateway.h"

namespace vellmar::tools {

// The gateway config.json: "config.json" in home + ".gemini" + "config".
std::filesystem::path get_agy_config_path();

// The patch of config.json from the previously applied projection (none: nothing applied before) to
// `next`: clears "gateway" and "models"; sets every member of `next`'s gateway and CA objects; removes every
// member of `previous`'s gateway and CA objects while it still equals the value `previous` gave it, unless
// `next` sets that member too (re-applying a provider over itself must not empty its own gateway).
formats::JsonPatch agy_owned_key_paths(const std::optional<AgyGatewayProjection>& previous,
                                       const AgyGatewayProjection& next);

// The provider editor's own changes of config.json, leaf by leaf, with the editor's conflict policy.
struct AgyConfigEdits {
  std::vector<formats::EditorEdit> edits_;
  formats::ConflictPolicy policy_ = formats::ConflictPolicy::Refuse;
};

// The new config.json text for the current one (none: no file), in the file's layout: the editor's `edits`
// first (a conflict under "refuse" throws EditConflict), then the patch from `previous` to `next`. None
// when there is no file, `next` sets nothing and there are no edits (no file is made for nothing). Throws
// formats::LivePatchError (Parse, Shape, EditConflict).
std::optional<std::string> render_agy_live_config(const std::optional<AgyGatewayProjection>& previous,
                                                  const AgyGatewayProjection& next, const std::filesystem::path& path,
                                                  const std::optional<std::string>& current,
                                                  const std::optional<AgyConfigEdits>& edits = std::nullopt);

// The one file of a direct switch, at get_agy_config_path, written owner-only (it holds the key). The
// edit is the journal's LiveFileEdit.
live::LiveFileEdit agy_live_file_edit(const std::optional<AgyGatewayProjection>& previous, AgyGatewayProjection next,
                                      std::optional<AgyConfigEdits> edits = std::nullopt);

// Only the editor's edits of config.json (owner-only), nothing else of the file touched. Throws
// formats::LivePatchError from the edit.
live::LiveFileEdit agy_config_edits_file_edit(AgyConfigEdits edits);

// The members of a returned "liveConfig" that an editor save keeps: "gateway", "models" and "caCertPath".
bool agy_live_config_owned_key(std::string_view name);

// A copy of the settings' "liveConfig" when the settings are an object and that member is an object.
std::optional<json::value> agy_live_config_member(const json::value& settings);
// A copy of the settings; an object loses its "liveConfig" (the other members keep their order).
json::value strip_agy_live_config(const json::value& settings);

// An editor save of an Antigravity provider split into what is stored and what goes to config.json.
struct AgyEditorSavePlan {
  std::vector<formats::EditorEdit> edits_;  // base "liveConfig" to submitted "liveConfig", leaf by leaf
  formats::ConflictPolicy policy_ = formats::ConflictPolicy::Refuse;
  json::value settings_;  // the submitted settings without "liveConfig"
};

// The leaf changes from `base`'s "liveConfig" to `submitted`'s (none when the base has no object there):
// members of the old object in its order, then members only the new one has; objects on both sides are
// descended into, anything else is compared whole. Throws the localized AppError
// "provider.agy.editor.invalid_shape" when `submitted` carries a "liveConfig" that is not an object.
AgyEditorSavePlan split_agy_editor_save(const json::value& submitted, const json::value& base,
                                        formats::ConflictPolicy policy);

// The editor's view of a provider: its settings without any "liveConfig" they carried, plus "liveConfig"
// (last) holding config.json as it would be with this provider applied; settings that are not an object
// give {"liveConfig": ...}. The provider is the official sign-in when `category` is exactly "official".
// Settings that are not valid Antigravity settings give the cleaned copy without "liveConfig" (no error).
// `current_provider` answers Antigravity's current provider (none: no current one); it is asked after the
// file is read, and a projection of it that fails counts as no previous projection. Throws AppError: the
// file's read failure (Io with the path), live.parse_error / live.shape_error for a file that is not a
// JSON object, and whatever `current_provider` throws. Writes nothing.
json::value agy_editor_live_view(const json::value& settings, const std::optional<std::string>& category,
                                 const std::function<std::optional<model::Provider>()>& current_provider);

}  // namespace vellmar::tools
