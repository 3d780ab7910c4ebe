// Making a Grok Build provider live. A provider stores a whole config.toml text; its projection is the one
// model table it contributes (`[model.<name>]`, chosen by `[models] default`), checked for what Grok Build
// needs. The merge writes that table and `models.default` into the live config.toml, removes the model
// tables the program wrote before, and keeps the user's other models, keys and comments byte for byte.
//
// Everything here is pure: the journaled writer reads and writes the file and hands the merge the text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "model/provider.h"

namespace vellmar::tools {

// The `api_key` value of the model tables written for local routing.
inline constexpr std::string_view grokbuild_proxy_placeholder = "PROXY_MANAGED";

// What a provider contributes to config.toml: nothing about models for the official Grok login, else one
// model table.
struct GrokBuildProjection {
  enum class Kind { Official, Model };
  Kind kind_ = Kind::Official;
  std::string name_;                                         // Model: the table's name under `model`
  formats::TomlTable table_ = formats::TomlTable::standard();  // Model: the table, without decoration

  static GrokBuildProjection official() { return {}; }
  static GrokBuildProjection model(std::string name, formats::TomlTable table) {
    return {Kind::Model, std::move(name), std::move(table)};
  }
  bool is_official() const { return kind_ == Kind::Official; }
};

// The projection of a provider's settingsConfig (its "config" string is the config.toml text).
// `official` gives Official without reading anything. Otherwise the model table is the one `models.default`
// (trimmed) names, else the only model table; the result must pass validate_grokbuild_config. Throws
// AppError localized "provider.grokbuild.config.missing", ".config.invalid_toml", ".model.missing",
// ".default_model.ambiguous" (naming every table) or the validation's error.
GrokBuildProjection write_grokbuild_live_config(const json::value& settings, bool official);

// Checks a config.toml text, the first failure deciding: it parses (".config.invalid_toml"); `[models]` is
// a table (".models.missing"); `models.default` is a non-blank string (".field.missing"); `model` is a table
// (".model.missing"); the table it names exists (".default_model.missing"); that table's `model`, `base_url`
// and `name` are non-blank strings (".field.missing"); `api_key` or else `env_key` is
// (".credentials.missing"); `api_backend` is (".field.missing"); `context_window` is an integer above 0
// (".context_window.invalid"). Throws the localized AppError.
void validate_grokbuild_config(std::string_view text);

// A blank text passes; anything else must parse as TOML (AppError localized
// "provider.grokbuild.config.invalid_toml" with the parser's message, line and column). No key is required.
void validate_grokbuild_config_toml(std::string_view text);

// The live config.toml in a provider's shape: {"config": the file's text, byte for byte}, after
// validate_grokbuild_config_toml. Throws AppError localized "grokbuild.config.missing" when the file's
// metadata cannot be read, AppError Io (the path) when it cannot be read as UTF-8 text.
json::value read_grokbuild_live_config();

// A config.toml text that parses and names no models (neither a "models" nor a "model" key at its root):
// Grok Build then runs on its own sign-in. A text that does not parse is not plain.
bool grokbuild_config_is_plain(std::string_view text);

// The value of `key` trimmed, when it is a string that is not blank; else throws AppError localized
// "provider.grokbuild.field.missing" naming the key.
std::string grokbuild_required_string(const formats::TomlTable& table, std::string_view key);

// A new document: `[models]` with `default` = name, then `[model.<name>]` holding `table`.
std::string render_grokbuild_minimal_config(std::string_view name, const formats::TomlTable& table);

// The `projection` member of Grok Build's route contract: none for Official, else
// {"table": name, "toml": the minimal configuration}.
std::optional<json::object> grokbuild_route_contract_value(const GrokBuildProjection& projection);
// The model names a projection writes (the model ids a Grok Build write records with its contract): its
// name, or nothing for Official.
std::vector<std::string> grokbuild_projection_names(const GrokBuildProjection& projection);

// The projection pointed at the local proxy: the same table with "base_url" = `proxy_url`, "api_key" =
// `api_key` and "api_backend" = "responses" (earlier values replaced in place). Throws the localized
// AppError "provider.grokbuild.proxy.official" for Official (the tool's own sign-in cannot be routed), and
// AppError InvalidInput for a URL or key holding CR, LF or NUL.
GrokBuildProjection grokbuild_routed_settings(const GrokBuildProjection& settings, std::string_view proxy_url,
                                              std::string_view api_key);

// The model table a provider writes: the projection's name; when the projection fails, `models.default` of
// its text as written (a string); none when that is missing too or the text is not TOML.
std::optional<std::string> grokbuild_provider_model_name(const json::value& settings);

// The model tables the program wrote for Grok Build before. `recorded`: the names that the live-state
// record keeps with the route contract (the caller reads them); when present they are the answer.
// Otherwise nothing for no current provider or an official one; else the current provider's model name,
// or when its projection fails the trimmed non-blank `models.default` of its text.
std::vector<std::string> grokbuild_known_model_names(const std::optional<std::vector<std::string>>& recorded,
                                                     const model::Provider* current);

struct GrokBuildLivePlan {
  GrokBuildProjection projection_;
  std::vector<std::string> known_names_;  // model tables the program wrote before
  std::optional<std::string> placeholder_;  // an `api_key` that marks a table the program wrote
};

GrokBuildLivePlan grokbuild_live_plan(const GrokBuildProjection& projection, const std::vector<std::string>& known_names,
                                      std::optional<std::string_view> placeholder);

// The root table (standard or inline) under `key`: none when absent and `create` is false; a created one is
// a standard table, implicit for "model". Throws formats::LivePatchError Shape (`path`, [key], "表") when
// the key holds anything else.
formats::TomlTable* grokbuild_root_table(const std::filesystem::path& path, formats::TomlDocument& doc,
                                         std::string_view key, bool create);

// Merges the plan into the live document in place:
// - `models.default` is set to the model's name (its comment kept), or removed for Official;
// - every other entry of `model` whose name is known, or whose `api_key` is the placeholder, is removed;
// - `models.session_summary` follows the model when it is blank or names the model, a known or a removed
//   table (removed for Official); a summary table of the user's own stays;
// - `[model.<name>]` is written; a standard table already there leaves it its comments and its place;
// - `model` and `models` are removed when they end up empty.
// Throws formats::LivePatchError Shape at `models` or `model` when one holds something else than a table;
// the document must then be dropped.
void apply_grokbuild_live_plan(const GrokBuildLivePlan& plan, const std::filesystem::path& path,
                               formats::TomlDocument& doc);

// The live-file edit of the journal: parses `current` (none: no file) as a live TOML document, merges the
// plan and renders it. Throws formats::LivePatchError (Parse, Shape).
std::string grokbuild_live_text_edit(const GrokBuildLivePlan& plan, const std::filesystem::path& path,
                                     const std::optional<std::string>& current);

// As grokbuild_live_text_edit, with the provider editor's edits of config.toml applied first (under their
// conflict policy: a conflict under "refuse" throws formats::LivePatchError EditConflict naming the file)
// and the plan after them; without a plan only the edits are applied. Throws formats::LivePatchError.
std::string grokbuild_config_text_edit(const std::optional<GrokBuildLivePlan>& plan,
                                       const std::optional<formats::TomlEditorDiff>& edits,
                                       const std::filesystem::path& path, const std::optional<std::string>& current);

// A live document of config.toml (none: no file). Throws formats::LivePatchError Parse.
formats::TomlDocument parse_grokbuild_live_document(const std::filesystem::path& path,
                                                    const std::optional<std::string>& text);

}  // namespace vellmar::tools
