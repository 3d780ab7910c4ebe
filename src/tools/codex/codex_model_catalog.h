// The model catalogue this program writes for Codex ("zq-varnel-model-catalog.json"): built from a
// provider's own catalogue settings (`modelCatalog.models`), its rendered config.toml text, the way Codex
// reaches it (its wire API) and, where an entry can be cloned from it, the model list the installed Codex
// ships. In stack mode one catalogue lists the route provider's models followed by every member's models
// under their routed ids.
//
// Everything here is pure: Codex's own list is asked for through a loader only when a build needs it, and
// nothing reads or writes a file. The catalogue is a JSON object whose "models" array holds Codex model
// descriptions; members this program sets are listed at the builders, all others come from the template
// or the Codex model an entry was cloned from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "tools/codex/codex_wire_api.h"

namespace vellmar::tools {

// The context window of a template entry when neither the choice nor config.toml gives one.
inline constexpr std::uint64_t CODEX_CATALOG_DEFAULT_CONTEXT_WINDOW = 128000;

// One model of a provider's catalogue settings. Each field reads its camelCase key and, only when that
// key is absent, its snake_case key.
struct CatalogModelChoice {
  std::string model;                                      // trimmed, non-empty; the first of an id wins
  std::optional<std::string> display_name;                // trimmed, non-empty
  std::optional<std::uint64_t> context_window;            // above 0: an integer, or "+123"-style digits
  std::optional<bool> supports_parallel_tool_calls;
  std::optional<std::vector<std::string>> input_modalities;  // the string elements, unchanged
  std::optional<std::string> base_instructions;           // trimmed, non-empty
  std::optional<std::vector<std::string>> reasoning_levels;  // trimmed, non-empty elements
  std::optional<std::string> default_reasoning_level;     // trimmed, non-empty
  std::optional<bool> fast;
  std::optional<bool> lite;
};

// The choices of `settings`.modelCatalog.models; empty when anything on the way is missing or of another type.
std::vector<CatalogModelChoice> parse_model_catalog_choices(const json::value& settings);

// Codex's own model list (validated). Called at most once per build, and only when the build needs it.
using CodexBuiltinModels = std::function<json::array()>;

// ---- bundled data

// The entry cloned for Chat and Copilot providers, and the stand-in for Codex's own list when that cannot
// be read.
json::object classic_tool_template();
// The entry cloned for Responses and Anthropic providers.
json::object native_responses_template();
// Trimmed, leading "models/" prefixes dropped, lower-cased, a "[1m]" suffix dropped.
std::string normalize_known_model_id(std::string_view id);
// A known text-only model of another vendor (compared on the last "/" segment of the normalised id).
bool codex_known_model_family(std::string_view id);
// ["text"] or ["text", "image"]: with a list, images when some element is "image" (trimmed, any case);
// without one, text only for the known text-only models.
json::array catalog_input_modalities(std::string_view model, const std::optional<std::vector<std::string>>& inputs);

// ---- builders

// The Codex model an id is cloned from: the longest non-empty slug that is a prefix of the id (the later
// entry on a tie); failing that, for "vendor/model" ids, the same search for "model".
std::optional<json::object> find_builtin_model(std::string_view id, const json::array& models);

// {"models": one entry per choice, in choice order}.
json::object build_catalog_from_choices(const std::vector<CatalogModelChoice>& choices, std::string_view config_text,
                                      CodexWireApi kind, const CodexBuiltinModels& builtin);

// The catalogue of one provider, or none when it brings no model of its own: the settings' choices, with the
// configured "copilot-fusion-auto" first, or for Copilot the configured model last.
std::optional<json::object> codex_build_model_catalog(const json::value& settings, std::string_view config_text,
                                                      CodexWireApi kind, const CodexBuiltinModels& builtin);

// One source of models for the stack catalogue.
struct CatalogModelSource {
  json::value settings;
  std::string config_text;
  CodexWireApi kind = CodexWireApi::Chat;
};
// The entries alone of a source: the choices, or the configured model when there are none.
json::array catalog_models_for_source(const CatalogModelSource& source, const CodexBuiltinModels& builtin);

// The route provider's models given as a list (the official list), with the config.toml text.
struct ExplicitCatalogModels {
  json::array models;
  std::string config_text;
};
struct StackCatalogMember {
  std::string key;    // the member's stack key
  std::string label;  // shown after the model's name
  CatalogModelSource source;
};
// The routed id of a member's model.
using StackRoutedId = std::function<std::string(std::string_view key, std::string_view model)>;

// The route provider's models followed by the members' models under their routed ids, numbered from 1;
// `multi_agent` gives every entry "multi_agent_version" = "v1".
json::object codex_build_stack_model_catalog(const std::variant<ExplicitCatalogModels, CatalogModelSource>& own,
                                             const std::vector<StackCatalogMember>& members, bool multi_agent,
                                             const StackRoutedId& routed_id, const CodexBuiltinModels& builtin);

// Gives every entry "auto_review_model_override" = `id` when some entry's slug is `id`; else nothing.
void apply_auto_review_override(json::object& catalog, std::string_view id);

// "glm-5.1 · 200K": the slug, and the size in M (whole millions), K (rounded) or plainly below 1000.
std::string catalog_model_description(std::string_view slug, std::uint64_t size);

// The model ids ("slug") of catalogue entries, in order; an entry without a string slug gives none.
std::vector<std::string> codex_model_entry_ids(const json::array& entries);

}  // namespace vellmar::tools
