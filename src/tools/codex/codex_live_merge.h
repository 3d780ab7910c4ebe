// Applies a Codex provider to the live config.toml document, in place.
//
// The merge owns the provider-related keys of the file (CODEX_PROVIDER_KEYS, the nested model keys, the
// optional keys the provider sets, `model_provider`, the route's entry under `model_providers`) and leaves
// everything else as the user wrote it: other keys, comments, order, the user's own provider entries and
// profiles. A replaced value keeps the decoration around it (a trailing comment stays on its line); an
// inline `model_providers` stays inline. It reads and writes no file: the caller parses the file, runs the
// merge and writes the rendered text; on an error it drops the document, so nothing is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "tools/codex/codex_live_projection.h"

namespace vellmar::tools {

// The placeholder bearer token of entries that route Codex through the local proxy (no real key).
inline constexpr std::string_view CODEX_PROXY_MANAGED_TOKEN = "PROXY_MANAGED";
// Where a user's own entry under a reserved id ("openai", ...) moves to; then "zq-varnel-2", "-3", ...
inline constexpr std::string_view CODEX_MOVED_ENTRY_NAME = "zq-varnel";
// An entry this program wrote for the official route in earlier versions; removed unless a profile uses it.
inline constexpr std::string_view CODEX_LEGACY_OFFICIAL_ENTRY = "zq-varnel-official";

// Where the live file must send Codex.
struct CodexLiveRoute {
  enum class Kind {
    BuiltIn,           // model_provider = id; with a table: model_providers.<id> = table
    Official,          // model_provider removed; an existing "custom" entry becomes the proxy entry for base_url
    OfficialAsCustom,  // model_provider = "custom"; custom = the OpenAI entry with websockets, no URL
    Custom,            // model_provider = "custom"; custom = table
    Unset,             // model_provider removed
    BaseUrl,           // as_custom: custom = the OpenAI entry for url without websockets; else openai_base_url = url
  };
  Kind kind = Kind::Unset;
  std::string id;                           // BuiltIn
  std::optional<formats::TomlTable> table;  // BuiltIn (optional), Custom
  std::string url;                          // Official (its base URL), BaseUrl
  bool as_custom = false;                   // BaseUrl
};

struct CodexLivePlan {
  CodexLiveRoute route;
  std::vector<std::pair<std::string, formats::TomlValue>> model_entries;
  std::vector<std::pair<formats::TomlKeyPath, formats::TomlValue>> nested_entries;
  std::vector<std::pair<std::string, formats::TomlValue>> optional_entries;
  // Top-level values the previously applied provider wrote; removed when the file still holds them.
  std::vector<std::pair<std::string, formats::TomlValue>> previous_entries;
  // (provider id, base URL) of model_providers entries this program wrote earlier and may remove.
  std::vector<std::pair<std::string, std::string>> stale_entries;
  // The managed model catalogue is in use: `model_catalog_json` must point at it.
  bool write_model_catalog = false;
};

// Merges the plan into `doc` (the parsed config.toml at `config_path`; the path gives the catalogue's
// folder and names the file in errors). Throws formats::LivePatchError: Shape when `model_providers` or a
// nested key's table is not a table; CodexProfileOverridesRoute when the active profile sets another
// `model_provider`, an `openai_base_url` or an `experimental_bearer_token`. The checks may run after
// edits: on an error the document must be dropped.
void apply_codex_live_plan(const CodexLivePlan& plan, const std::filesystem::path& config_path,
                           formats::TomlDocument& doc);

// The journal's edit of config.toml: parses `text` (none: no file yet; a parse failure is LivePatchError
// Parse), merges the plan and renders the new text. Throws formats::LivePatchError before giving any text.
std::string render_codex_live_plan(const CodexLivePlan& plan, const std::filesystem::path& config_path,
                                   const std::optional<std::string>& text);

// "custom" for Custom and OfficialAsCustom and an as_custom BaseUrl, the id for BuiltIn, else none.
std::optional<std::string> codex_route_provider_id(const CodexLiveRoute& route);
// name, base_url, wire_api = "responses", experimental_bearer_token = "PROXY_MANAGED" and, when
// `requires_openai_auth`, requires_openai_auth = true.
formats::TomlTable codex_proxy_provider_table(std::string_view name, std::string_view base_url,
                                              bool requires_openai_auth);
// name = "OpenAI", requires_openai_auth = true, supports_websockets, wire_api = "responses" and, with a
// URL, base_url without trailing "/".
formats::TomlTable codex_openai_provider_table(const std::optional<std::string>& base_url, bool supports_websockets);
// A table or inline table whose experimental_bearer_token is exactly "PROXY_MANAGED".
bool codex_is_proxy_managed_entry(const formats::TomlItem& item);
// A table or inline table whose trimmed, non-blank base_url and key are one of the plan's stale pairs.
bool codex_is_stale_provider_entry(std::string_view key, const formats::TomlItem& item,
                                   const std::vector<std::pair<std::string, std::string>>& stale_entries);
// Sets `model_providers`.<name> = table: inline when `providers_inline` or the existing entry is inline
// (replaced in place, else appended); else a standard table that takes an existing standard entry's
// header decoration and place in the document.
void codex_put_provider_entry(formats::TomlTable& providers, std::string_view name, formats::TomlTable table,
                              bool providers_inline);
// The text for `model_catalog_json`: the folder joined with the managed file name when that is an
// absolute local path, else the bare file name (no folder, Codex inside WSL per
// desktop.runCodexInWindowsSubsystemForLinux, a network or relative path).
std::string codex_model_catalog_value(const std::optional<std::filesystem::path>& config_dir,
                                      const formats::TomlDocument& doc);

}  // namespace vellmar::tools
