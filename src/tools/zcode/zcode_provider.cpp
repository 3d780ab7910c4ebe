#include "tools/zcode/zcode_provider.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/atomic_write.h"
#include "core/file_io.h"
#include "core/text.h"
#include "tools/provider_file_checks.h"
#include "tools/zcode/zcode_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr mode_t ZCODE_PROVIDER_FILE_MODE = 0600;
constexpr std::uint64_t ZCODE_MAX_LIMIT = 9007199254740991ULL;  // 2^53 - 1

const std::vector<std::string_view> ZCODE_CONTEXT_PATH = {"config", "properties", "contextWindow"};
const std::vector<std::string_view> ZCODE_OUTPUT_PATH = {"config", "optionSpecs", "maxOutputTokens", "max"};

// ---- decoding the typed entry ----

[[noreturn]] void zcode_decode_fail(std::string_view member, std::string_view expected) {
  throw AppError::config("invalid type for `" + std::string(member) + "`, expected " + std::string(expected));
}

std::optional<std::string> opt_string(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) zcode_decode_fail(key, "a string");
  return std::string(v->get_string());
}

std::optional<std::uint64_t> opt_u64(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  zcode_decode_fail(key, "an unsigned integer");
}

std::vector<std::string> string_list(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) zcode_decode_fail(key, "a sequence");
  std::vector<std::string> out;
  for (const json::value& item : v->get_array()) {
    if (!item.is_string()) zcode_decode_fail(key, "a sequence of strings");
    out.emplace_back(item.get_string());
  }
  return out;
}

const json::object& object_member(const json::object& obj, std::string_view key, const json::object& fallback) {
  const json::value* v = obj.if_contains(key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_object()) zcode_decode_fail(key, "a map");
  return v->get_object();
}

ZCodeProviderOptions decode_options(const json::object& obj) {
  ZCodeProviderOptions out;
  out.base_url = opt_string(obj, "baseURL");
  out.api_key = opt_string(obj, "apiKey");
  for (const auto& kv : obj)
    if (kv.key() != "baseURL" && kv.key() != "apiKey") out.extra.emplace(kv.key(), kv.value());
  return out;
}

ZCodeModel decode_model(const json::value& value) {
  if (!value.is_object()) zcode_decode_fail("models", "a map of model records");
  const json::object& obj = value.get_object();
  ZCodeModel out;
  static const json::object empty;
  if (const json::value* limit = obj.if_contains("limit"); limit && !limit->is_null()) {
    const json::object& l = object_member(obj, "limit", empty);
    out.limit = ZCodeModelLimit{opt_u64(l, "context"), opt_u64(l, "output")};
  }
  if (const json::value* modalities = obj.if_contains("modalities"); modalities && !modalities->is_null()) {
    const json::object& m = object_member(obj, "modalities", empty);
    out.modalities = ZCodeModelModalities{string_list(m, "input"), string_list(m, "output")};
  }
  if (const json::value* reasoning = obj.if_contains("reasoning"); reasoning && !reasoning->is_null())
    out.reasoning = *reasoning;
  for (const auto& kv : obj)
    if (kv.key() != "limit" && kv.key() != "modalities" && kv.key() != "reasoning")
      out.extra.emplace(kv.key(), kv.value());
  return out;
}

json::array to_string_array(const std::vector<std::string>& items) {
  json::array out;
  for (const std::string& s : items) out.emplace_back(json::bj::string(s));
  return out;
}

json::value model_to_json(const ZCodeModel& model) {
  json::object out;
  if (model.limit) {
    json::object limit;
    if (model.limit->context) limit.emplace("context", *model.limit->context);
    if (model.limit->output) limit.emplace("output", *model.limit->output);
    out.emplace("limit", std::move(limit));
  }
  if (model.modalities) {
    json::object modalities;
    if (!model.modalities->input.empty()) modalities.emplace("input", to_string_array(model.modalities->input));
    if (!model.modalities->output.empty()) modalities.emplace("output", to_string_array(model.modalities->output));
    out.emplace("modalities", std::move(modalities));
  }
  if (model.reasoning) out.emplace("reasoning", *model.reasoning);
  for (const auto& kv : model.extra) out.insert_or_assign(kv.key(), kv.value());
  return out;
}

std::optional<std::uint64_t> limit_value(const std::optional<std::uint64_t>& v) {
  if (v && *v >= 1 && *v <= ZCODE_MAX_LIMIT) return v;
  return std::nullopt;
}

// The value at a key path when it is a non-negative JSON integer.
std::optional<std::uint64_t> unsigned_at(const json::value& root, const std::vector<std::string_view>& path) {
  const json::value* v = &root;
  for (std::string_view key : path) {
    if (!v->is_object()) return std::nullopt;
    v = v->get_object().if_contains(key);
    if (!v) return std::nullopt;
  }
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

json::array* array_member(json::value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  json::value* v = obj.get_object().if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

const json::value* member_at(const json::value& root, std::initializer_list<std::string_view> path) {
  const json::value* v = &root;
  for (std::string_view key : path) {
    if (!v->is_object()) return nullptr;
    v = v->get_object().if_contains(key);
    if (!v) return nullptr;
  }
  return v;
}

void write_zcode_rule(std::string_view provider_id, const json::object& rule, const ZCodeProviderConfig* models) {
  sfs::path path = get_zcode_provider_config_path();
  zcode_create_parent_dir(path);
  std::lock_guard mutex(zcode_config_mutex());
  ZcodeConfigLock lock = zcode_with_config_lock(path);
  json::value document = zcode_read_provider_config();
  json::value merged = zcode_merge_provider_rule(document, provider_id, rule, models);
  zcode_save_provider_config(path, merged);
}

}  // namespace

ZCodeProviderConfig ZCodeProviderConfig::from_json(const json::value& value) {
  if (!value.is_object()) throw AppError::config("invalid type: " + json::describe(value) + ", expected a map");
  const json::object& obj = value.get_object();
  static const json::object empty;
  ZCodeProviderConfig out;
  out.name = opt_string(obj, "name");
  out.kind = opt_string(obj, "kind").value_or(std::string());
  out.options = decode_options(object_member(obj, "options", empty));
  if (const json::value* enabled = obj.if_contains("enabled"); enabled && !enabled->is_null()) {
    if (!enabled->is_bool()) zcode_decode_fail("enabled", "a boolean");
    out.enabled = enabled->get_bool();
  }
  out.source = opt_string(obj, "source");
  for (const auto& kv : object_member(obj, "models", empty)) out.models.emplace_back(kv.key(), decode_model(kv.value()));
  for (const auto& kv : obj) {
    std::string_view k = kv.key();
    if (k != "name" && k != "kind" && k != "options" && k != "enabled" && k != "source" && k != "models")
      out.extra.emplace(k, kv.value());
  }
  return out;
}

json::value ZCodeProviderConfig::to_json() const {
  json::object out;
  if (name) out.emplace("name", json::bj::string(*name));
  out.emplace("kind", json::bj::string(kind));
  json::object opts;
  if (options.base_url) opts.emplace("baseURL", json::bj::string(*options.base_url));
  if (options.api_key) opts.emplace("apiKey", json::bj::string(*options.api_key));
  for (const auto& kv : options.extra) opts.insert_or_assign(kv.key(), kv.value());
  out.emplace("options", std::move(opts));
  if (enabled) out.emplace("enabled", *enabled);
  if (source) out.emplace("source", json::bj::string(*source));
  json::object model_map;
  for (const auto& [id, model] : models) model_map.insert_or_assign(id, model_to_json(model));
  out.emplace("models", std::move(model_map));
  for (const auto& kv : extra) out.insert_or_assign(kv.key(), kv.value());
  return out;
}

// ---- the file ----

sfs::path get_zcode_provider_config_path() { return get_zcode_config_dir() / "v2" / "provider_config.json"; }

json::value zcode_read_provider_config() {
  sfs::path path = get_zcode_provider_config_path();
  std::error_code ec;
  (void)sfs::status(path, ec);
  if (ec) return json::object();
  std::optional<std::string> text = fs::read_file_if_exists(path);
  if (!text) return json::object();
  json::ParseError error;
  std::optional<json::value> parsed = json::try_parse(*text, &error);
  if (!parsed)
    throw AppError::config("Failed to parse ZCode provider config: " + path_display(path) + ": " + error.display());
  return json::value(std::move(*parsed), {});
}

void zcode_save_provider_config(const sfs::path& path, const json::value& document) {
  if (path.has_parent_path()) fs::create_parent_dirs(path.parent_path(), ZCODE_PROVIDER_FILE_MODE);
  fs::atomic_write(path, json::to_pretty(document), ZCODE_PROVIDER_FILE_MODE);
  spdlog::debug("ZCode provider config written to {}", path_display(path));
}

std::vector<json::value> zcode_provider_rules(const json::value& document) {
  const json::value* rules = member_at(document, {"config", "providerConfigRules", "providerRules"});
  if (!rules || !rules->is_array()) return {};
  return std::vector<json::value>(rules->get_array().begin(), rules->get_array().end());
}

bool zcode_model_rule_matches(const json::value& rule, std::string_view provider_id, std::string_view model_id) {
  if (!rule.is_object()) return false;
  const json::value* p = rule.get_object().if_contains("providerId");
  const json::value* m = rule.get_object().if_contains("modelId");
  return p && m && p->is_string() && m->is_string() && p->get_string() == provider_id && m->get_string() == model_id;
}

void json_set_path(json::value& target, const std::vector<std::string_view>& keys, json::value value) {
  json::value* current = &target;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    if (!current->is_object()) *current = json::object();
    json::object& obj = current->get_object();
    json::value* next = obj.if_contains(keys[i]);
    if (!next) next = &obj.emplace(keys[i], json::object()).first->value();
    current = next;
  }
  if (!current->is_object()) *current = json::object();
  current->get_object().insert_or_assign(keys.back(), std::move(value));
}

bool json_remove_path(json::object& target, const std::vector<std::string_view>& keys) {
  if (keys.size() == 1) {
    target.erase(keys.front());
  } else if (json::value* child = target.if_contains(keys.front()); child && child->is_object()) {
    std::vector<std::string_view> rest(keys.begin() + 1, keys.end());
    if (json_remove_path(child->get_object(), rest)) target.erase(keys.front());
  }
  return target.empty();
}

AppError zcode_shape_error(std::string_view message) {
  return AppError::config("ZCode provider_config.json has an unexpected shape (" + std::string(message) +
                          "); refusing to rewrite it");
}

// ---- presets ----

const std::vector<ZcodePreset>& zcode_presets() {
  static const std::vector<ZcodePreset> presets = {
      {"zai-api", "https://api.z.ai/api/anthropic", "zhipu-coding-plan-api-key", "anthropic-messages"},
      {"zai-standard-api", "https://api.z.ai/api/paas/v4", "api-key", "openai-chat-completions"},
      {"bigmodel-api", "https://open.bigmodel.cn/api/anthropic", "zhipu-coding-plan-api-key", "anthropic-messages"},
      {"bigmodel-standard-api", "https://open.bigmodel.cn/api/paas/v4", "api-key", "openai-chat-completions"},
      {"moonshot-kimi", "https://api.moonshot.cn/anthropic", "api-key", "anthropic-messages"},
      {"vozirid", "https://api.vozirid.cn/anthropic", "api-key", "anthropic-messages"},
      {"deepseek", "https://api.deepseek.com/anthropic", "api-key", "anthropic-messages"},
      {"qwen-alibaba-model-studio-cn", "https://dashscope.aliyuncs.com/apps/anthropic", "api-key",
       "anthropic-messages"},
      {"qwen-alibaba-model-studio-intl", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "api-key",
       "openai-chat-completions"},
      {"xiaomi-mimo", "https://api.xiaomimimo.com/anthropic", "api-key", "anthropic-messages"},
      {"openai", "https://api.openai.com/v1", "api-key", "openai-responses"},
      {"anthropic", "https://api.anthropic.com/v1", "api-key", "anthropic-messages"},
      {"xai", "https://api.x.ai/v1", "api-key", "openai-responses"},
      {"openrouter", "https://openrouter.ai/api", "api-key", "anthropic-messages"},
  };
  return presets;
}

const ZcodePreset* find_zcode_preset(std::string_view template_id) {
  for (const ZcodePreset& p : zcode_presets())
    if (p.template_id == template_id) return &p;
  return nullptr;
}

std::string_view zcode_api_kind(std::string_view provider_kind) {
  if (provider_kind == "openai") return "openai-responses";
  if (provider_kind == "openai-compatible") return "openai-chat-completions";
  return "anthropic-messages";
}

namespace {
std::string_view zcode_provider_kind_of(std::optional<std::string_view> api_kind) {
  if (api_kind == "openai-responses") return "openai";
  if (api_kind == "openai-chat-completions") return "openai-compatible";
  return "anthropic";
}
}  // namespace

bool zcode_id_matches_template(std::string_view id, std::string_view base) {
  if (id == base) return true;
  if (id.size() < base.size() + 2 || !id.starts_with(base) || id[base.size()] != '-') return false;
  std::string_view digits = id.substr(base.size() + 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return text::is_ascii_digit(c); });
}

bool zcode_is_native_provider_rule(const json::value& rule) {
  if (!rule.is_object()) return true;
  const json::value* pid = rule.get_object().if_contains("providerId");
  if (!pid || !pid->is_string()) return true;
  std::string_view id = pid->get_string();
  if (id.starts_with("builtin:") || id.starts_with("account:")) return true;
  if (find_zcode_preset(id)) return true;
  if (zcode_id_matches_template(id, "new-provider")) return true;
  const json::value* tid = rule.get_object().if_contains("templateId");
  if (!tid || !tid->is_string()) return false;
  if (find_zcode_preset(tid->get_string())) return zcode_id_matches_template(id, tid->get_string());
  return true;
}

std::vector<std::string> zcode_rule_model_ids(const json::value& rule_config) {
  std::vector<std::string> out;
  if (!rule_config.is_object()) return out;
  for (std::string_view key : {"modelOrder", "personalModelIds"}) {
    const json::value* list = rule_config.get_object().if_contains(key);
    if (!list || !list->is_array()) continue;
    for (const json::value& item : list->get_array()) {
      if (!item.is_string() || item.get_string().empty()) continue;
      std::string id(item.get_string());
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
    }
  }
  return out;
}

// ---- the writer ----

json::object zcode_build_provider_rule(std::string_view provider_id, const ZCodeProviderConfig& settings) {
  std::optional<std::string> base_url;
  if (settings.options.base_url) base_url = std::string(text::trim(*settings.options.base_url));
  std::string_view api_kind = zcode_api_kind(settings.kind);
  const ZcodePreset* preset = nullptr;
  if (base_url) {
    std::string_view stripped = *base_url;
    while (stripped.ends_with('/')) stripped.remove_suffix(1);
    for (const ZcodePreset& p : zcode_presets()) {
      if (p.api_kind == api_kind && p.base_url == stripped) {
        preset = &p;
        break;
      }
    }
  }
  json::object access;
  access.emplace("type", json::bj::string(preset ? preset->access_type : std::string_view("api-key")));
  if (settings.options.api_key) {
    std::string_view key = text::trim(*settings.options.api_key);
    if (!key.empty()) access.emplace("apiKey", json::bj::string(key));
  }
  json::array model_ids;
  for (const auto& [id, model] : settings.models)
    if (!id.empty()) model_ids.emplace_back(json::bj::string(id));

  json::object config;
  config.emplace("group", "standard-personal");
  config.emplace("access", std::move(access));
  config.emplace("personalModelIds", model_ids);
  config.emplace("modelOrder", std::move(model_ids));
  if (!preset) {
    json::object api;
    api.emplace("type", json::bj::string(api_kind));
    if (base_url && !base_url->empty()) api.emplace("baseUrl", json::bj::string(*base_url));
    config.emplace("api", std::move(api));
  }
  json::object rule;
  rule.emplace("providerId", json::bj::string(provider_id));
  rule.emplace("config", std::move(config));
  if (settings.name) {
    std::string_view name = text::trim(*settings.name);
    if (!name.empty()) rule.emplace("providerName", json::bj::string(name));
  }
  if (settings.enabled) rule.emplace("enabled", *settings.enabled);
  if (preset) rule.emplace("templateId", json::bj::string(preset->template_id));
  return rule;
}

std::optional<std::string> zcode_apply_model_limits(json::value& model_config_rules, std::string_view provider_id,
                                                    const ZCodeProviderConfig& settings,
                                                    const std::vector<std::string>& old_model_ids) {
  if (!model_config_rules.is_object()) return std::string("modelConfigRules is not an object");
  json::object& rules = model_config_rules.get_object();
  for (std::string_view key : {"providerModelRules", "manualProviderModelRules"}) {
    if (!rules.contains(key)) rules.emplace(key, json::array());
    if (!rules.at(key).is_array()) return std::string("modelConfigRules entry is not an array");
  }
  struct Item {
    std::string id;
    std::optional<std::uint64_t> context, output;
  };
  std::vector<Item> items;
  for (const std::string& old : old_model_ids) {
    bool kept = std::any_of(settings.models.begin(), settings.models.end(), [&](const auto& m) { return m.first == old; });
    if (!kept) items.push_back({old, std::nullopt, std::nullopt});
  }
  for (const auto& [id, model] : settings.models) {
    if (id.empty()) continue;
    Item item{id, std::nullopt, std::nullopt};
    if (model.limit) {
      item.context = limit_value(model.limit->context);
      item.output = limit_value(model.limit->output);
    }
    items.push_back(std::move(item));
  }

  for (const Item& item : items) {
    json::array& manual = rules.at("manualProviderModelRules").get_array();
    auto manual_rule = std::find_if(manual.begin(), manual.end(),
                                    [&](const json::value& r) { return zcode_model_rule_matches(r, provider_id, item.id); });
    if (manual_rule != manual.end()) {
      if (item.context) json_set_path(*manual_rule, ZCODE_CONTEXT_PATH, *item.context);
      if (item.output) json_set_path(*manual_rule, ZCODE_OUTPUT_PATH, *item.output);
      continue;
    }
    json::array& provider_rules = rules.at("providerModelRules").get_array();
    auto rule = std::find_if(provider_rules.begin(), provider_rules.end(),
                             [&](const json::value& r) { return zcode_model_rule_matches(r, provider_id, item.id); });
    if (rule == provider_rules.end()) {
      if (!item.context && !item.output) continue;
      json::object fresh;
      fresh.emplace("providerId", json::bj::string(provider_id));
      fresh.emplace("modelId", json::bj::string(item.id));
      fresh.emplace("config", json::object());
      provider_rules.emplace_back(std::move(fresh));
      rule = provider_rules.end() - 1;
    }
    json::object& obj = rule->get_object();
    if (item.context) json_set_path(*rule, ZCODE_CONTEXT_PATH, *item.context);
    else json_remove_path(obj, ZCODE_CONTEXT_PATH);
    if (item.output) json_set_path(*rule, ZCODE_OUTPUT_PATH, *item.output);
    else json_remove_path(obj, ZCODE_OUTPUT_PATH);
    const json::value* config = obj.if_contains("config");
    if (!config || (config->is_object() && config->get_object().empty())) provider_rules.erase(rule);
  }
  return std::nullopt;
}

json::value zcode_merge_provider_rule(const json::value& document, std::string_view provider_id,
                                      const json::object& rule, const ZCodeProviderConfig* models) {
  json::value doc(document, {});
  if (!doc.is_object()) throw zcode_shape_error("root is not an object");
  json::object& root = doc.get_object();
  if (const json::value* version = root.if_contains("schemaVersion")) {
    bool one = (version->is_int64() && version->get_int64() == 1) || (version->is_uint64() && version->get_uint64() == 1);
    if (!one) throw zcode_shape_error("unsupported schemaVersion");
  } else {
    root.emplace("schemaVersion", 1);
  }
  if (!root.contains("config")) root.emplace("config", json::object());
  if (!root.at("config").is_object()) throw zcode_shape_error("config is not an object");
  json::object& config = root.at("config").get_object();
  if (!config.contains("modelConfigRules")) config.emplace("modelConfigRules", json::object());
  if (!config.contains("providerConfigRules")) config.emplace("providerConfigRules", json::object());
  if (!config.at("providerConfigRules").is_object()) throw zcode_shape_error("providerConfigRules is not an object");
  json::object& pcr = config.at("providerConfigRules").get_object();
  if (!pcr.contains("providerRules")) pcr.emplace("providerRules", json::array());
  if (!pcr.at("providerRules").is_array()) throw zcode_shape_error("providerRules is not an array");
  json::array& rules = pcr.at("providerRules").get_array();

  std::vector<std::string> old_ids;
  auto found = std::find_if(rules.begin(), rules.end(), [&](const json::value& r) {
    if (!r.is_object()) return false;
    const json::value* pid = r.get_object().if_contains("providerId");
    return pid && pid->is_string() && pid->get_string() == provider_id;
  });
  if (found != rules.end()) {
    const json::value* old_config = found->get_object().if_contains("config");
    if (old_config) old_ids = zcode_rule_model_ids(*old_config);
    *found = rule;
  } else {
    rules.emplace_back(rule);
  }
  if (models) {
    if (auto message = zcode_apply_model_limits(config.at("modelConfigRules"), provider_id, *models, old_ids))
      throw zcode_shape_error(*message);
  }
  return doc;
}

void zcode_apply_provider_live(std::string_view provider_id, const ZCodeProviderConfig& settings) {
  write_zcode_rule(provider_id, zcode_build_provider_rule(provider_id, settings), &settings);
}

void zcode_apply_provider_raw(std::string_view provider_id, const json::value& settings) {
  ZCodeProviderConfig minimal;
  minimal.kind = "anthropic";
  if (settings.is_object()) {
    const json::object& obj = settings.get_object();
    if (const json::value* kind = obj.if_contains("kind"); kind && kind->is_string()) minimal.kind = kind->get_string();
    if (const json::value* options = obj.if_contains("options"); options && options->is_object()) {
      try {
        minimal.options = decode_options(options->get_object());
      } catch (const AppError&) {
        minimal.options = {};
      }
    }
    if (const json::value* name = obj.if_contains("name"); name && name->is_string()) minimal.name = std::string(name->get_string());
    if (const json::value* enabled = obj.if_contains("enabled"); enabled && enabled->is_bool()) minimal.enabled = enabled->get_bool();
  }
  write_zcode_rule(provider_id, zcode_build_provider_rule(provider_id, minimal), nullptr);
}

void zcode_write_provider_json(std::string_view provider_id, const json::value& settings) {
  std::optional<ZCodeProviderConfig> typed;
  try {
    typed = ZCodeProviderConfig::from_json(settings);
  } catch (const AppError& e) {
    spdlog::warn("Failed to parse ZCode provider config for '{}', writing minimal rule: {}", provider_id, e.text());
  }
  if (typed) zcode_apply_provider_live(provider_id, *typed);
  else zcode_apply_provider_raw(provider_id, settings);
}

// ---- the live-configuration operations ----

void remove_entries_with_provider_id(json::array& entries, std::string_view provider_id) {
  json::array kept;
  for (json::value& entry : entries) {
    bool owned = false;
    if (entry.is_object()) {
      const json::value* pid = entry.get_object().if_contains("providerId");
      owned = pid && pid->is_string() && pid->get_string() == provider_id;
    }
    if (!owned) kept.push_back(std::move(entry));
  }
  entries = std::move(kept);
}

void zcode_remove_live(std::string_view provider_id) {
  sfs::path path = get_zcode_provider_config_path();
  zcode_create_parent_dir(path);
  std::lock_guard mutex(zcode_config_mutex());
  ZcodeConfigLock lock = zcode_with_config_lock(path);
  if (!removal_target_exists(path)) return;
  json::value document = zcode_read_provider_config();
  if (!document.is_object()) return;
  json::value* config = document.get_object().if_contains("config");
  if (!config || !config->is_object()) return;

  auto remove_counted = [&](json::array* list) {
    if (!list) return false;
    std::size_t before = list->size();
    remove_entries_with_provider_id(*list, provider_id);
    return list->size() != before;
  };
  bool changed = false;
  if (json::array* order = array_member(*config, "providerOrder")) {
    std::size_t before = order->size();
    json::array kept;
    for (json::value& id : *order)
      if (!(id.is_string() && id.get_string() == provider_id)) kept.push_back(std::move(id));
    *order = std::move(kept);
    changed = order->size() != before;
  }
  if (json::value* pcr = config->get_object().if_contains("providerConfigRules"))
    changed = remove_counted(array_member(*pcr, "providerRules")) || changed;
  if (json::value* mcr = config->get_object().if_contains("modelConfigRules")) {
    changed = remove_counted(array_member(*mcr, "providerModelRules")) || changed;
    changed = remove_counted(array_member(*mcr, "manualProviderModelRules")) || changed;
  }
  if (json::value* selection = config->get_object().if_contains("defaultModelSelection");
      selection && selection->is_object()) {
    const json::value* pid = selection->get_object().if_contains("providerId");
    if (pid && pid->is_string() && pid->get_string() == provider_id) {
      config->get_object().erase("defaultModelSelection");
      changed = true;
    }
  }
  if (changed) zcode_write_provider_config_document(path, document);
}

std::set<std::string> zcode_managed_provider_ids() {
  std::set<std::string> out;
  for (const json::value& rule : zcode_provider_rules(zcode_read_provider_config())) {
    if (!rule.is_object()) continue;
    const json::value* pid = rule.get_object().if_contains("providerId");
    if (!pid || !pid->is_string()) continue;
    if (zcode_is_native_provider_rule(rule)) out.emplace(pid->get_string());
  }
  return out;
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> zcode_model_limits(
    const json::value& document, std::string_view provider_id, std::string_view model_id) {
  auto lookup = [&](const std::vector<std::string_view>& path) -> std::optional<std::uint64_t> {
    for (std::string_view list_name : {"manualProviderModelRules", "providerModelRules"}) {
      const json::value* list = member_at(document, {"config", "modelConfigRules", list_name});
      if (!list || !list->is_array()) continue;
      for (const json::value& rule : list->get_array()) {
        if (!zcode_model_rule_matches(rule, provider_id, model_id)) continue;
        if (auto v = unsigned_at(rule, path)) return v;
        break;  // only the first matching rule of each list counts
      }
    }
    return std::nullopt;
  };
  return {lookup(ZCODE_CONTEXT_PATH), lookup(ZCODE_OUTPUT_PATH)};
}

json::object zcode_read_live_providers() {
  json::value document = zcode_read_provider_config();
  json::object out;
  for (const json::value& rule : zcode_provider_rules(document)) {
    const json::value* pid = rule.is_object() ? rule.get_object().if_contains("providerId") : nullptr;
    const json::value* config = rule.is_object() ? rule.get_object().if_contains("config") : nullptr;
    if (!pid || !pid->is_string() || !config) {
      spdlog::warn("Skipping malformed ZCode provider rule (missing providerId/config)");
      continue;
    }
    std::string id(pid->get_string());
    const json::object& obj = rule.get_object();
    const json::value* access = config->is_object() ? config->get_object().if_contains("access") : nullptr;
    const json::value* api = config->is_object() ? config->get_object().if_contains("api") : nullptr;
    const json::value* template_id = obj.if_contains("templateId");
    const ZcodePreset* preset =
        template_id && template_id->is_string() ? find_zcode_preset(template_id->get_string()) : nullptr;

    ZCodeProviderConfig record;
    if (access && access->is_object())
      if (const json::value* key = access->get_object().if_contains("apiKey"); key && key->is_string())
        record.options.api_key = std::string(key->get_string());
    const json::value* api_url = api && api->is_object() ? api->get_object().if_contains("baseUrl") : nullptr;
    if (api_url && api_url->is_string()) record.options.base_url = std::string(api_url->get_string());
    else if (preset) record.options.base_url = std::string(preset->base_url);
    const json::value* api_type = api && api->is_object() ? api->get_object().if_contains("type") : nullptr;
    std::optional<std::string_view> api_kind;
    if (api_type && api_type->is_string()) api_kind = api_type->get_string();
    else if (preset) api_kind = preset->api_kind;
    record.kind = zcode_provider_kind_of(api_kind);
    if (const json::value* name = obj.if_contains("providerName"); name && name->is_string())
      record.name = std::string(name->get_string());
    if (const json::value* enabled = obj.if_contains("enabled"); enabled && enabled->is_bool())
      record.enabled = enabled->get_bool();
    for (const std::string& model_id : zcode_rule_model_ids(*config)) {
      auto [context, output] = zcode_model_limits(document, id, model_id);
      ZCodeModel model;
      model.limit = ZCodeModelLimit{context, output};
      record.models.emplace_back(model_id, std::move(model));
    }
    out.insert_or_assign(id, record.to_json());
  }
  return out;
}

}  // namespace vellmar::tools
