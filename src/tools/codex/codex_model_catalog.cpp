#include "tools/codex/codex_model_catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "tools/codex/codex_provider.h"

namespace vellmar::tools {

namespace {

struct EffortRow {
  std::string_view effort;
  std::string_view description;
};
// In canonical order; the last kept one counts as the deepest.
constexpr std::array<EffortRow, 8> kEfforts = {{
    {"none", "Disable Thinking"},
    {"minimal", "Minimal reasoning"},
    {"low", "Fast responses with lighter reasoning"},
    {"medium", "Balances speed and reasoning depth for everyday tasks"},
    {"high", "Greater reasoning depth for complex problems"},
    {"xhigh", "Extra high reasoning depth for complex problems"},
    {"max", "Maximum reasoning depth for the hardest problems"},
    {"ultra", "Ultra reasoning depth"},
}};

constexpr std::array<std::string_view, 28> kTextOnlyModels = {
    "ark-code-latest", "deepseek-chat", "deepseek-reasoner", "deepseek-v4-flash-0731", "glm-5.1", "glm-5.2",
    "glm-5.3", "kat-coder", "kat-coder-pro", "kat-coder-pro v1", "kat-coder-pro v2", "kat-coder-pro-v1",
    "kat-coder-pro-v2", "ling-2.5-1t", "ling-2.6-1t", "longcat-2.0", "longcat-flash-chat", "vozirid-m2.7",
    "vozirid-m2.7-highspeed", "mimo-v2.5-pro", "qwen3-coder-480b", "qwen3-coder-480b-a35b-instruct",
    "qwen3-coder-flash", "qwen3-coder-next", "qwen3-coder-plus", "step-3.5-flash", "step-3.5-flash-2603",
    "us.deepseek.r1-v1"};

json::object catalog_level(std::string_view effort, std::string_view description) {
  json::object level;
  level["effort"] = effort;
  level["description"] = description;
  return level;
}

json::array catalog_strings(std::initializer_list<std::string_view> items) {
  json::array out;
  for (std::string_view s : items) out.emplace_back(s);
  return out;
}

const json::value* catalog_field(const json::object& o, std::string_view camel, std::string_view snake) {
  if (const json::value* v = o.if_contains(camel)) return v;
  return o.if_contains(snake);
}

std::optional<std::string> catalog_trimmed(const json::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(std::string_view(v->get_string()));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<bool> catalog_bool(const json::value* v) {
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<std::uint64_t> catalog_context(const json::value* v) {
  if (!v) return std::nullopt;
  std::optional<std::uint64_t> n;
  if (v->is_uint64()) n = v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) n = static_cast<std::uint64_t>(v->get_int64());
  if (v->is_string()) {
    std::string_view t = text::trim(std::string_view(v->get_string()));
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::uint64_t parsed = 0;
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
      if (ec == std::errc() && end == t.data() + t.size()) n = parsed;
    }
  }
  if (n && *n == 0) return std::nullopt;
  return n;
}

// A positive top-level integer of the config.toml text.
std::optional<std::uint64_t> toml_positive_int(std::string_view config_text, std::string_view key) {
  try {
    formats::TomlDocument doc = formats::TomlDocument::parse(config_text);
    const formats::TomlItem* item = doc.root().get(key);
    const formats::TomlValue* value = item ? item->as_value() : nullptr;
    std::optional<std::int64_t> n = value ? value->as_integer() : std::nullopt;
    if (!n || *n <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> configured_model(std::string_view config_text) {
  try {
    formats::TomlDocument doc = formats::TomlDocument::parse(config_text);
    return formats::toml_nonblank_string(doc.root().get("model"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct CatalogLimits {
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> auto_compact;
};

CatalogLimits catalog_limits(std::string_view config_text) {
  return {toml_positive_int(config_text, "model_context_window"),
          toml_positive_int(config_text, "model_auto_compact_token_limit")};
}

void apply_catalog_context_limits(json::value& entry, const CatalogLimits& limits, bool ninety_percent) {
  json::object* o = entry.if_object();
  if (!o) return;
  if (limits.context_window) {
    (*o)["context_window"] = *limits.context_window;
    (*o)["max_context_window"] = *limits.context_window;
  }
  if (limits.auto_compact) {
    (*o)["auto_compact_token_limit"] = *limits.auto_compact;
  } else if (ninety_percent) {
    const json::value* ctx = o->if_contains("context_window");
    std::optional<std::uint64_t> window;
    if (ctx && ctx->is_uint64() && ctx->get_uint64() > 0) window = ctx->get_uint64();
    if (ctx && ctx->is_int64() && ctx->get_int64() > 0) window = static_cast<std::uint64_t>(ctx->get_int64());
    if (window) (*o)["auto_compact_token_limit"] = *window / 10 * 9 + *window % 10 * 9 / 10;
  }
}

void apply_catalog_reasoning_levels(json::object& entry, const std::optional<std::string>& fallback,
                                    const CatalogModelChoice& choice) {
  if (!choice.reasoning_levels) return;
  std::vector<std::string_view> kept;
  for (const EffortRow& row : kEfforts) {
    if (std::find(choice.reasoning_levels->begin(), choice.reasoning_levels->end(), row.effort) !=
        choice.reasoning_levels->end())
      kept.push_back(row.effort);
  }
  if (kept.empty()) return;
  json::array levels;
  for (std::string_view effort : kept) {
    auto row = std::find_if(kEfforts.begin(), kEfforts.end(), [&](const EffortRow& r) { return r.effort == effort; });
    levels.emplace_back(catalog_level(effort, row->description));
  }
  entry["supported_reasoning_levels"] = std::move(levels);
  auto among = [&](const std::optional<std::string>& e) {
    return e && std::find(kept.begin(), kept.end(), *e) != kept.end();
  };
  if (among(choice.default_reasoning_level)) {
    entry["default_reasoning_level"] = *choice.default_reasoning_level;
  } else if (among(fallback)) {
    entry["default_reasoning_level"] = *fallback;
  } else {
    entry["default_reasoning_level"] = kept.back();
  }
}

std::optional<std::string> string_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

bool native_kind(CodexWireApi kind) { return kind == CodexWireApi::Responses || kind == CodexWireApi::Anthropic; }

json::object catalog_entry_from_template(const json::object& tmpl, const CatalogModelChoice& choice, std::size_t index,
                                         CodexWireApi kind, std::uint64_t default_context) {
  json::object entry = tmpl;
  const std::string name = choice.display_name ? *choice.display_name
                           : is_copilot_fusion_auto(choice.model) ? std::string("GitHub Copilot Auto")
                                                                : choice.model;
  const std::uint64_t context = choice.context_window.value_or(default_context);
  entry["slug"] = choice.model;
  entry["visibility"] = "list";
  entry["display_name"] = name;
  entry["description"] = name;
  entry["context_window"] = context;
  entry["max_context_window"] = context;
  entry["priority"] = static_cast<std::uint64_t>(index) + 1000;
  entry["additional_speed_tiers"] = json::array();
  entry["service_tiers"] = json::array();
  entry["availability_nux"] = nullptr;
  entry["upgrade"] = nullptr;
  entry["input_modalities"] = catalog_input_modalities(choice.model, choice.input_modalities);
  if (native_kind(kind)) {
    for (std::string_view key : {"apply_patch_tool_type", "web_search_tool_type", "tools", "model_messages"})
      entry.erase(key);
    entry["shell_type"] = "shell_command";
    if (choice.base_instructions) entry["base_instructions"] = *choice.base_instructions;
    if (choice.supports_parallel_tool_calls) entry["supports_parallel_tool_calls"] = *choice.supports_parallel_tool_calls;
  } else {
    if (kind == CodexWireApi::Copilot) entry["supports_parallel_tool_calls"] = choice.supports_parallel_tool_calls == true;
    entry["supports_image_detail_original"] = false;
  }
  apply_catalog_reasoning_levels(entry, string_member(tmpl, "default_reasoning_level"), choice);
  return entry;
}

json::object catalog_entry_from_builtin(const json::object& model, const CatalogModelChoice& choice, std::size_t index,
                                        CodexWireApi kind, std::optional<std::uint64_t> context) {
  json::object entry = model;
  if (choice.display_name) {
    entry["display_name"] = *choice.display_name;
  } else if (string_member(model, "slug") != choice.model) {
    entry["display_name"] = choice.model;
  }
  entry["slug"] = choice.model;
  entry["priority"] = static_cast<std::uint64_t>(index) + 1000;
  if (context) {
    entry["context_window"] = *context;
    entry["max_context_window"] = *context;
  }
  entry["visibility"] = "list";
  entry["service_tiers"] = json::array();
  entry["additional_speed_tiers"] = json::array();
  entry["availability_nux"] = nullptr;
  entry["upgrade"] = nullptr;
  entry["use_responses_lite"] = false;
  if (kind == CodexWireApi::Chat) entry["supports_image_detail_original"] = false;
  return entry;
}

// Codex's own list, loaded on first need.
class LazyBuiltin {
 public:
  explicit LazyBuiltin(const CodexBuiltinModels& load) : load_(load) {}
  const json::array& get() {
    if (!list_) list_ = load_ ? load_() : json::array();
    return *list_;
  }

 private:
  const CodexBuiltinModels& load_;
  std::optional<json::array> list_;
};

json::object default_speed_tier() {
  json::object tier;
  tier["id"] = "priority";
  tier["name"] = "Fast";
  tier["description"] = "Faster responses";
  return tier;
}

bool non_empty_array(const json::value* v) { return v && v->is_array() && !v->get_array().empty(); }

void apply_catalog_speed_tiers(json::array& entries, const std::vector<CatalogModelChoice>& choices, CodexWireApi kind,
                               LazyBuiltin& builtin) {
  for (std::size_t i = 0; i < std::min(entries.size(), choices.size()); ++i) {
    json::object* entry = entries[i].if_object();
    if (!entry) continue;
    const CatalogModelChoice& choice = choices[i];
    if (choice.fast) (*entry)["zq_varnel_fast"] = *choice.fast;
    if (choice.lite) (*entry)["zq_varnel_lite"] = *choice.lite;
    if (kind != CodexWireApi::Responses) continue;
    if (choice.fast == true) {
      std::optional<json::object> own = find_builtin_model(choice.model, builtin.get());
      const json::value* tiers = own ? own->if_contains("service_tiers") : nullptr;
      const json::value* extra = own ? own->if_contains("additional_speed_tiers") : nullptr;
      if (non_empty_array(tiers)) {
        (*entry)["service_tiers"] = *tiers;
        (*entry)["additional_speed_tiers"] = non_empty_array(extra) ? *extra : json::value(catalog_strings({"fast"}));
      } else {
        json::array tiers_list;
        tiers_list.emplace_back(default_speed_tier());
        (*entry)["service_tiers"] = std::move(tiers_list);
        (*entry)["additional_speed_tiers"] = catalog_strings({"fast"});
      }
    } else if (choice.fast == false) {
      (*entry)["service_tiers"] = json::array();
      (*entry)["additional_speed_tiers"] = json::array();
    }
    if (choice.lite) (*entry)["use_responses_lite"] = *choice.lite;
  }
}

void sync_responses_lite(json::array& entries, const std::vector<CatalogModelChoice>& choices, CodexWireApi kind,
                         bool no_explicit_entries, LazyBuiltin& builtin) {
  const bool consult = no_explicit_entries && kind == CodexWireApi::Responses;
  for (std::size_t i = 0; i < std::min(entries.size(), choices.size()); ++i) {
    json::object* entry = entries[i].if_object();
    if (!entry) continue;
    std::optional<json::object> own = consult ? find_builtin_model(choices[i].model, builtin.get()) : std::nullopt;
    const json::value* lite = own ? own->if_contains("use_responses_lite") : nullptr;
    if (lite && lite->is_bool() && lite->get_bool()) {
      (*entry)["use_responses_lite"] = true;
    } else if (const json::value* mine = entry->if_contains("use_responses_lite"); mine && mine->is_bool() && mine->get_bool()) {
      (*entry)["use_responses_lite"] = false;
    }
  }
}


std::vector<CatalogModelChoice> catalog_specs_with_current_model(const json::value& settings, std::string_view config_text) {
  std::vector<CatalogModelChoice> choices = parse_model_catalog_choices(settings);
  std::optional<std::string> model = configured_model(config_text);
  if (!model) return choices;
  if (is_copilot_fusion_auto(*model)) {
    if (std::none_of(choices.begin(), choices.end(), [](const CatalogModelChoice& s) { return is_copilot_fusion_auto(s.model); })) {
      CatalogModelChoice copilot;
      copilot.model = CODEX_COPILOT_FUSION_AUTO;
      copilot.display_name = "GitHub Copilot Auto";
      choices.insert(choices.begin(), std::move(copilot));
    }
  } else if (choices.empty()) {
    choices.push_back(CatalogModelChoice{.model = *model});
  }
  return choices;
}

bool official_speed_tiers(const json::value& settings) {
  const json::object* s = settings.if_object();
  const json::value* catalog = s ? s->if_contains("modelCatalog") : nullptr;
  const json::value* flag = catalog && catalog->is_object() ? catalog->get_object().if_contains("officialSpeedTiers") : nullptr;
  return flag && flag->is_bool() && flag->get_bool();
}

void stack_catalog_comp_hash(json::object& entry) {
  std::optional<std::string> mode = string_member(entry, "tool_mode");
  entry["comp_hash"] = mode ? fmt::format("{}-{}", "zq-varnel", *mode) : std::string("zq-varnel");
}

std::int64_t stack_priority_key(const json::value& entry) {
  constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
  const json::object* o = entry.if_object();
  const json::value* p = o ? o->if_contains("priority") : nullptr;
  if (!p) return last;
  if (p->is_int64()) return p->get_int64();
  if (p->is_uint64() && p->get_uint64() <= static_cast<std::uint64_t>(last)) return static_cast<std::int64_t>(p->get_uint64());
  return last;
}

}  // namespace

std::vector<CatalogModelChoice> parse_model_catalog_choices(const json::value& settings) {
  std::vector<CatalogModelChoice> choices;
  const json::object* s = settings.if_object();
  const json::value* catalog = s ? s->if_contains("modelCatalog") : nullptr;
  const json::value* models = catalog && catalog->is_object() ? catalog->get_object().if_contains("models") : nullptr;
  if (!models || !models->is_array()) return choices;
  std::set<std::string> seen;
  for (const json::value& item : models->get_array()) {
    const json::object* o = item.if_object();
    if (!o) continue;
    std::optional<std::string> model = catalog_trimmed(o->if_contains("model"));
    if (!model || !seen.insert(*model).second) continue;
    CatalogModelChoice choice;
    choice.model = *model;
    choice.display_name = catalog_trimmed(catalog_field(*o, "displayName", "display_name"));
    choice.context_window = catalog_context(catalog_field(*o, "contextWindow", "context_window"));
    choice.supports_parallel_tool_calls =
        catalog_bool(catalog_field(*o, "supportsParallelToolCalls", "supports_parallel_tool_calls"));
    if (const json::value* inputs = catalog_field(*o, "inputModalities", "input_modalities"); inputs && inputs->is_array()) {
      std::vector<std::string> list;
      for (const json::value& e : inputs->get_array())
        if (e.is_string()) list.emplace_back(e.get_string());
      if (!list.empty()) choice.input_modalities = std::move(list);
    }
    choice.base_instructions = catalog_trimmed(catalog_field(*o, "baseInstructions", "base_instructions"));
    if (const json::value* levels = catalog_field(*o, "reasoningLevels", "reasoning_levels"); levels && levels->is_array()) {
      std::vector<std::string> list;
      for (const json::value& e : levels->get_array())
        if (std::optional<std::string> t = catalog_trimmed(&e)) list.push_back(*t);
      if (!list.empty()) choice.reasoning_levels = std::move(list);
    }
    choice.default_reasoning_level = catalog_trimmed(catalog_field(*o, "defaultReasoningLevel", "default_reasoning_level"));
    choice.fast = catalog_bool(o->if_contains("fast"));
    choice.lite = catalog_bool(o->if_contains("lite"));
    choices.push_back(std::move(choice));
  }
  return choices;
}

json::object classic_tool_template() {
  json::object t;
  t["slug"] = "gpt-5.5";
  t["display_name"] = "GPT-5.5";
  t["description"] = "Frontier model for complex coding, research, and real-world work.";
  t["default_reasoning_level"] = "medium";
  json::array levels;
  for (const EffortRow& row : kEfforts)
    if (row.effort == "low" || row.effort == "medium" || row.effort == "high" || row.effort == "xhigh")
      levels.emplace_back(catalog_level(row.effort, row.description));
  t["supported_reasoning_levels"] = std::move(levels);
  t["shell_type"] = "unified_exec";
  t["visibility"] = "list";
  t["supported_in_api"] = true;
  t["priority"] = 0;
  t["additional_speed_tiers"] = catalog_strings({"fast"});
  json::object tier;
  tier["id"] = "priority";
  tier["name"] = "Fast";
  tier["description"] = "1.5x speed, increased usage";
  json::array tiers;
  tiers.emplace_back(std::move(tier));
  t["service_tiers"] = std::move(tiers);
  json::object nux;
  nux["message"] =
      "This model is served by the provider you chose in ZQ Varnel. Reasoning levels, context window and tools follow "
      "what that provider supports; switch providers in ZQ Varnel to use another model.";
  t["availability_nux"] = std::move(nux);
  t["upgrade"] = nullptr;
  t["base_instructions"] =
      "You are Codex, a coding agent working in the user's workspace through a terminal. Read the code before you "
      "change it, keep changes small and focused, follow the conventions of the project, run the project's checks "
      "when you can, and explain what you changed and why. Ask before destructive actions, never invent results, "
      "and say so plainly when something is uncertain or could not be verified.";
  json::object messages;
  messages["instructions_template"] =
      "You are Codex, a coding agent working in the user's workspace through a terminal.\n\n{{ personality }}\n\n"
      "Read the code before you change it, keep changes small and focused, follow the conventions of the project, "
      "run the project's checks when you can, and explain what you changed and why.";
  json::object variables;
  variables["personality_default"] = "";
  variables["personality_friendly"] = "Be warm and encouraging, and explain your reasoning in plain words.";
  variables["personality_pragmatic"] = "Be brief and direct: lead with the result, then the essentials.";
  messages["instructions_variables"] = std::move(variables);
  t["model_messages"] = std::move(messages);
  t["supports_reasoning_summaries"] = true;
  t["default_reasoning_summary"] = "none";
  t["support_verbosity"] = true;
  t["default_verbosity"] = "low";
  t["apply_patch_tool_type"] = "freeform";
  t["web_search_tool_type"] = "text_and_image";
  json::object truncation;
  truncation["mode"] = "tokens";
  truncation["limit"] = 10000;
  t["truncation_policy"] = std::move(truncation);
  t["supports_parallel_tool_calls"] = true;
  t["supports_image_detail_original"] = true;
  t["context_window"] = 272000;
  t["max_context_window"] = 272000;
  t["effective_context_window_percent"] = 95;
  t["experimental_supported_tools"] = json::array();
  t["input_modalities"] = catalog_strings({"text", "image"});
  t["supports_search_tool"] = true;
  t["include_skills_usage_instructions"] = true;
  t["include_plugin_usage_instructions"] = true;
  return t;
}

json::object native_responses_template() {
  json::object t;
  t["slug"] = "native-responses-template";
  t["display_name"] = "native-responses-template";
  t["description"] = "native-responses-template";
  t["base_instructions"] =
      "You are Codex, a coding agent that shares the user's workspace; read before editing and explain what you change.";
  t["default_reasoning_level"] = "high";
  json::array levels;
  levels.emplace_back(catalog_level("none", "Disable Thinking"));
  levels.emplace_back(catalog_level("high", "Enabled Thinking"));
  t["supported_reasoning_levels"] = std::move(levels);
  t["shell_type"] = "shell_command";
  t["visibility"] = "list";
  t["supported_in_api"] = true;
  t["priority"] = 0;
  t["supports_reasoning_summaries"] = true;
  t["default_reasoning_summary"] = "none";
  t["support_verbosity"] = false;
  json::object truncation;
  truncation["mode"] = "bytes";
  truncation["limit"] = 10000;
  t["truncation_policy"] = std::move(truncation);
  t["supports_parallel_tool_calls"] = false;
  t["supports_image_detail_original"] = false;
  t["context_window"] = 262144;
  t["max_context_window"] = 262144;
  t["effective_context_window_percent"] = 95;
  t["experimental_supported_tools"] = json::array();
  t["input_modalities"] = catalog_strings({"text", "image"});
  t["supports_search_tool"] = false;
  return t;
}

std::string normalize_known_model_id(std::string_view id) {
  std::string_view t = text::trim(id);
  while (t.starts_with("models/")) t = text::trim(t.substr(7));
  std::string lower(t);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (lower.ends_with("[1m]")) lower = std::string(text::trim(std::string_view(lower).substr(0, lower.size() - 4)));
  return lower;
}

bool codex_known_model_family(std::string_view id) {
  const std::string normalized = normalize_known_model_id(id);
  std::string_view last = normalized;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  return std::find(kTextOnlyModels.begin(), kTextOnlyModels.end(), last) != kTextOnlyModels.end();
}

json::array catalog_input_modalities(std::string_view model, const std::optional<std::vector<std::string>>& inputs) {
  bool text_only = false;
  if (!inputs) {
    text_only = codex_known_model_family(model);
  } else {
    text_only = std::none_of(inputs->begin(), inputs->end(), [](const std::string& e) {
      return text::to_lower_ascii(text::trim(e)) == "image";
    });
  }
  return text_only ? catalog_strings({"text"}) : catalog_strings({"text", "image"});
}

std::optional<json::object> find_builtin_model(std::string_view id, const json::array& models) {
  auto search = [&](std::string_view wanted) -> std::optional<json::object> {
    const json::object* best = nullptr;
    std::size_t best_len = 0;
    for (const json::value& e : models) {
      const json::object* o = e.if_object();
      const json::value* slug = o ? o->if_contains("slug") : nullptr;
      if (!slug || !slug->is_string() || slug->get_string().empty()) continue;
      std::string_view s = slug->get_string();
      if (wanted.starts_with(s) && s.size() >= best_len) {
        best = o;
        best_len = s.size();
      }
    }
    if (!best) return std::nullopt;
    return *best;
  };
  if (auto found = search(id)) return found;
  const auto slash = id.find('/');
  if (slash == std::string_view::npos || id.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  std::string_view vendor = id.substr(0, slash);
  std::string_view rest = id.substr(slash + 1);
  const bool plain_vendor = !vendor.empty() && std::all_of(vendor.begin(), vendor.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  if (!plain_vendor || rest.empty()) return std::nullopt;
  return search(rest);
}

json::object build_catalog_from_choices(const std::vector<CatalogModelChoice>& choices, std::string_view config_text,
                                      CodexWireApi kind, const CodexBuiltinModels& builtin) {
  const CatalogLimits limits = catalog_limits(config_text);
  const std::uint64_t default_context = limits.context_window.value_or(CODEX_CATALOG_DEFAULT_CONTEXT_WINDOW);
  const json::object tmpl = native_kind(kind) ? native_responses_template() : classic_tool_template();
  const bool consult = kind == CodexWireApi::Chat || kind == CodexWireApi::Responses;
  LazyBuiltin own(builtin);
  json::array models;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const CatalogModelChoice& choice = choices[i];
    std::optional<json::object> found = consult ? find_builtin_model(choice.model, own.get()) : std::nullopt;
    json::value entry;
    if (found) {
      json::object built = catalog_entry_from_builtin(*found, choice, i, kind,
                                                      limits.context_window ? limits.context_window : choice.context_window);
      apply_catalog_reasoning_levels(built, string_member(*found, "default_reasoning_level"), choice);
      entry = std::move(built);
    } else {
      entry = catalog_entry_from_template(tmpl, choice, i, kind, default_context);
    }
    if (limits.context_window || choice.context_window || limits.auto_compact) apply_catalog_context_limits(entry, limits, true);
    models.push_back(std::move(entry));
  }
  json::object catalog;
  catalog["models"] = std::move(models);
  return catalog;
}

std::optional<json::object> codex_build_model_catalog(const json::value& settings, std::string_view config_text,
                                                      CodexWireApi kind, const CodexBuiltinModels& builtin) {
  std::vector<CatalogModelChoice> choices = parse_model_catalog_choices(settings);
  std::optional<std::string> model = configured_model(config_text);
  if (model && is_copilot_fusion_auto(*model)) {
    if (std::none_of(choices.begin(), choices.end(), [](const CatalogModelChoice& s) { return is_copilot_fusion_auto(s.model); })) {
      CatalogModelChoice copilot;
      copilot.model = CODEX_COPILOT_FUSION_AUTO;
      copilot.display_name = "GitHub Copilot Auto";
      choices.insert(choices.begin(), std::move(copilot));
    }
  } else if (model && kind == CodexWireApi::Copilot &&
             std::none_of(choices.begin(), choices.end(), [&](const CatalogModelChoice& s) { return s.model == *model; })) {
    choices.push_back(CatalogModelChoice{.model = *model});
  }
  if (choices.empty()) return std::nullopt;

  LazyBuiltin own(builtin);
  const CodexBuiltinModels shared = [&own] { return own.get(); };
  json::object catalog = build_catalog_from_choices(choices, config_text, kind, shared);
  const bool speed_tiers = official_speed_tiers(settings);
  catalog["zq_varnel_official_speed_tiers"] = speed_tiers;
  const json::object* s = settings.if_object();
  const json::value* mc = s ? s->if_contains("modelCatalog") : nullptr;
  if (std::optional<std::string> review =
          catalog_trimmed(mc && mc->is_object() ? mc->get_object().if_contains("autoReviewModel") : nullptr))
    apply_auto_review_override(catalog, *review);
  json::array& models = catalog["models"].get_array();
  if (kind == CodexWireApi::Responses && speed_tiers) {
    for (json::value& e : models) {
      json::object* entry = e.if_object();
      std::optional<std::string> slug = entry ? string_member(*entry, "slug") : std::nullopt;
      std::optional<json::object> found = slug ? find_builtin_model(*slug, own.get()) : std::nullopt;
      if (!found) continue;
      for (std::string_view key : {"service_tiers", "additional_speed_tiers"})
        if (const json::value* v = found->if_contains(key)) (*entry)[key] = *v;
    }
  }
  apply_catalog_speed_tiers(models, choices, kind, own);
  return catalog;
}

json::array catalog_models_for_source(const CatalogModelSource& source, const CodexBuiltinModels& builtin) {
  std::vector<CatalogModelChoice> choices = catalog_specs_with_current_model(source.settings, source.config_text);
  if (choices.empty()) return {};
  LazyBuiltin own(builtin);
  const CodexBuiltinModels shared = [&own] { return own.get(); };
  json::object catalog = build_catalog_from_choices(choices, source.config_text, source.kind, shared);
  json::value* list = catalog.if_contains("models");
  json::array models = list && list->is_array() ? std::move(list->get_array()) : json::array();
  const CatalogLimits limits = catalog_limits(source.config_text);
  for (json::value& e : models) apply_catalog_context_limits(e, limits, true);
  sync_responses_lite(models, choices, source.kind, parse_model_catalog_choices(source.settings).empty(), own);
  apply_catalog_speed_tiers(models, choices, source.kind, own);
  return models;
}

json::object codex_build_stack_model_catalog(const std::variant<ExplicitCatalogModels, CatalogModelSource>& own,
                                             const std::vector<StackCatalogMember>& members, bool multi_agent,
                                             const StackRoutedId& routed_id, const CodexBuiltinModels& builtin) {
  json::array list;
  std::optional<bool> speed_tiers;
  if (const auto* given = std::get_if<ExplicitCatalogModels>(&own)) {
    std::vector<json::value> sorted(given->models.begin(), given->models.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const json::value& a, const json::value& b) {
      return stack_priority_key(a) < stack_priority_key(b);
    });
    const CatalogLimits limits = catalog_limits(given->config_text);
    for (json::value& e : sorted) {
      apply_catalog_context_limits(e, limits, false);
      list.push_back(std::move(e));
    }
  } else {
    const CatalogModelSource& source = std::get<CatalogModelSource>(own);
    list = catalog_models_for_source(source, builtin);
    for (json::value& e : list)
      if (json::object* o = e.if_object()) stack_catalog_comp_hash(*o);
    speed_tiers = official_speed_tiers(source.settings);
  }
  for (const StackCatalogMember& member : members) {
    for (json::value& e : catalog_models_for_source(member.source, builtin)) {
      json::object* o = e.if_object();
      std::optional<std::string> slug = o ? string_member(*o, "slug") : std::nullopt;
      if (!slug) continue;
      stack_catalog_comp_hash(*o);
      const std::string name = string_member(*o, "display_name").value_or(*slug);
      const json::value* ctx = o->if_contains("context_window");
      std::uint64_t size = 0;
      if (ctx && ctx->is_uint64()) size = ctx->get_uint64();
      if (ctx && ctx->is_int64() && ctx->get_int64() >= 0) size = static_cast<std::uint64_t>(ctx->get_int64());
      (*o)["slug"] = routed_id(member.key, *slug);
      (*o)["display_name"] = fmt::format("{}（{}）", name, member.label);
      (*o)["description"] = catalog_model_description(*slug, size);
      list.push_back(std::move(e));
    }
  }
  std::uint64_t position = 0;
  for (json::value& e : list) {
    ++position;
    if (json::object* o = e.if_object()) {
      (*o)["priority"] = position;
      if (multi_agent) (*o)["multi_agent_version"] = "v1";
    }
  }
  json::object catalog;
  catalog["models"] = std::move(list);
  if (speed_tiers) catalog["zq_varnel_official_speed_tiers"] = *speed_tiers;
  return catalog;
}

std::string catalog_model_description(std::string_view slug, std::uint64_t size) {
  if (size == 0) return std::string(slug);
  std::string size_text;
  if (size % 1'000'000 == 0) {
    size_text = fmt::format("{}M", size / 1'000'000);
  } else if (size < 1000) {
    size_text = fmt::format("{}", size);
  } else {
    size_text = fmt::format("{}K", (size + 500) / 1000);
  }
  return fmt::format("{} · {}", slug, size_text);
}

void apply_auto_review_override(json::object& catalog, std::string_view id) {
  json::value* models = catalog.if_contains("models");
  if (!models || !models->is_array()) return;
  json::array& list = models->get_array();
  const bool listed = std::any_of(list.begin(), list.end(), [&](const json::value& e) {
    const json::object* o = e.if_object();
    return o && string_member(*o, "slug") == id;
  });
  if (!listed) return;
  for (json::value& e : list)
    if (json::object* o = e.if_object()) (*o)["auto_review_model_override"] = id;
}

std::vector<std::string> codex_model_entry_ids(const json::array& entries) {
  std::vector<std::string> ids;
  for (const json::value& entry : entries) {
    const json::object* obj = entry.if_object();
    const json::value* slug = obj ? obj->if_contains("slug") : nullptr;
    if (slug && slug->is_string()) ids.emplace_back(slug->get_string());
  }
  return ids;
}

}  // namespace vellmar::tools
