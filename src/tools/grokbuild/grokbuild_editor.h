// The provider editor's view of a Grok Build provider (the live config.toml with the provider merged in,
// plus what of the provider's own text that file does not show), the listing of a document's user-owned
// entries that the editor save merges three-way, and the clean-up of an imported config.toml text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"

namespace vellmar::tools {

// A provider-only entry: its key path and the text of a new document holding only that entry.
using GrokBuildProviderOnlyEntry = std::pair<formats::TomlKeyPath, std::string>;

struct GrokBuildEditorView {
  json::value settings_;  // the settings with "config" replaced by the merged config.toml text
  std::vector<GrokBuildProviderOnlyEntry> provider_only_;
};

// The entries a user owns in a Grok Build document, in document order, with their decoration: every
// child of a root table (standard or inline) as [table, child], except `models.default` and the children
// of `model` named in `excluded`; every other root item as [key].
std::vector<formats::TomlEntry> grokbuild_user_entries(const formats::TomlDocument& doc,
                                                       const std::vector<std::string>& excluded);

// The user entries of the provider's own text (excluding the given model names) that `merged` lacks or
// holds with another canonical text. A text that is not TOML gives nothing.
std::vector<GrokBuildProviderOnlyEntry> grokbuild_provider_only_entries(std::string_view provider_text,
                                                                        const formats::TomlDocument& merged,
                                                                        const std::vector<std::string>& excluded);

// The editor view. The provider is official when `category` is "official". When its projection fails the
// view is the settings as given with no entries (the save reports the error). Otherwise the live
// config.toml (get_grokbuild_config_path; a missing file is an empty one) is read and the provider merged
// in with the model tables the program wrote before (`known_names`, asked only then: the caller answers
// grokbuild_known_model_names of the live-state record and the current provider) and the routing
// placeholder. Throws AppError: the read's, a live-file parse or shape failure (live.parse_error,
// live.shape_error), and whatever `known_names` throws. Writes nothing.
GrokBuildEditorView grokbuild_editor_view(const json::value& settings, const std::optional<std::string>& category,
                                          const std::function<std::vector<std::string>()>& known_names);

// What an editor save of a Grok Build provider stores, and the edits of the owned config.toml entries
// (`models.default` and the provider's model tables) that go from the editor's base to the stored text.
struct GrokBuildEditorSave {
  json::value settings_;
  formats::TomlEditorDiff edits_;
};

// The owned entries of a document at `paths`, in that order, skipping the paths it does not hold.
std::vector<formats::TomlEntry> grokbuild_owned_entries(const formats::TomlDocument& doc,
                                                        const std::vector<formats::TomlKeyPath>& paths);

// Saves an edited provider. `stored`, `base` and `edited` (none: an empty text) carry their config.toml text
// under "config". An official provider stores edited's text as it is; any other provider stores edited's
// document with the stored provider's model table written into it, replacing edited's own model. The
// edits compare the owned entries of base against those of stored. Writes nothing. Throws AppError:
// "provider.grokbuild.editor.invalid_toml" naming the side ("stored", "base", "edited") that is not TOML,
// the stored settings' own error, and the live-patch error of writing the model into edited's document.
GrokBuildEditorSave save_grokbuild_editor(const std::optional<json::value>& edited, const json::value& stored,
                                          const json::value& base, bool official, formats::ConflictPolicy policy);

// Takes the MCP server definitions out of an imported settingsConfig's "config" text (they belong to the
// MCP manager): the root `mcp_servers`, whatever it holds, and `servers` of a root `mcp` table (`mcp` too
// when nothing else is left in it). Settings without a string "config", or a text that never mentions
// "mcp", are left alone, as is a text with nothing to remove. Throws AppError Message
// "Invalid Grok Build config.toml: {}" for a text that mentions "mcp" and is not TOML.
void strip_grokbuild_mcp_servers(json::value& settings);

}  // namespace vellmar::tools
