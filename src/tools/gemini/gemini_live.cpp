#include "tools/gemini/gemini_live.h"

#include <algorithm>
#include <array>

#include "core/error.h"
#include "core/text.h"
#include "tools/gemini/gemini_dirs.h"

namespace vellmar::tools {

namespace {

const json::object* gemini_member_object(const json::value& settings, std::string_view key) {
  const json::object* obj = settings.if_object();
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  return v ? v->if_object() : nullptr;
}

}  // namespace

bool is_gemini_env_key(std::string_view key) {
  static constexpr std::array<std::string_view, 8> exact = {
      "GEMINI_MODEL",          "GEMINI_API_KEY",           "CODE_ASSIST_ENDPOINT",       "CODE_ASSIST_API_VERSION",
      "GEMINI_DEFAULT_AUTH_TYPE", "GEMINI_CLI_CUSTOM_HEADERS", "GEMINI_CLI_USE_COMPUTE_ADC",
      "GEMINI_API_KEY_AUTH_MECHANISM"};
  return key.starts_with("GOOGLE_") || std::find(exact.begin(), exact.end(), key) != exact.end();
}

GeminiLiveTarget gemini_auth_type_of(const json::value& settings, bool official) {
  GeminiLiveTarget target;
  if (const json::object* env = gemini_member_object(settings, "env")) {
    for (const auto& member : *env) {
      if (is_gemini_env_key(member.key()) && member.value().is_string()) {
        target.env_.emplace_back(std::string(member.key()), std::string(member.value().get_string()));
      }
    }
  }
  if (const json::object* config = gemini_member_object(settings, "config")) {
    const json::value* model = config->if_contains("model");
    const json::object* model_obj = model ? model->if_object() : nullptr;
    const json::value* name = model_obj ? model_obj->if_contains("name") : nullptr;
    if (name && !name->is_null()) target.model_name_ = json::value(*name, {});
  }
  target.selected_type_ = std::string(official ? GEMINI_AUTH_OAUTH_PERSONAL : GEMINI_AUTH_API_KEY);
  return target;
}

void validate_gemini_provider_config(const json::value& settings) {
  validate_gemini_settings_objects(settings);
  const json::object* env = gemini_member_object(settings, "env");
  if (!env) return;
  bool any_string = false;
  for (const auto& member : *env) {
    if (!member.value().is_string()) continue;
    any_string = true;
    std::string_view key = member.key();
    if (key == "GEMINI_API_KEY" || key == "GOOGLE_API_KEY" || key == "GOOGLE_GENAI_USE_VERTEXAI") return;
  }
  if (any_string) {
    throw AppError::localized("gemini.validation.missing_api_key", "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                              "Gemini config missing required field: GEMINI_API_KEY");
  }
}

bool is_gemini_google_official(const model::Provider& provider) {
  return provider.meta_ && provider.meta_->provider_type_ &&
         text::iequals_ascii(*provider.meta_->provider_type_, "google-official");
}

GeminiLiveTarget gemini_provider_live_target(const model::Provider& provider) {
  validate_gemini_settings_objects(provider.settings_config_);
  if (provider.is_official() || is_gemini_google_official(provider)) {
    return gemini_auth_type_of(provider.settings_config_, true);
  }
  validate_gemini_provider_config(provider.settings_config_);
  return gemini_auth_type_of(provider.settings_config_, false);
}

GeminiLiveTarget build_gemini_takeover_plan(const GeminiLiveTarget& target, std::string_view base_url,
                                            std::string_view api_key) {
  GeminiLiveTarget routed;
  for (const auto& pair : target.env_) {
    if (pair.first != "GEMINI_API_KEY" && pair.first != "GOOGLE_GEMINI_BASE_URL") routed.env_.push_back(pair);
  }
  routed.env_.emplace_back("GOOGLE_GEMINI_BASE_URL", std::string(base_url));
  routed.env_.emplace_back("GEMINI_API_KEY", std::string(api_key));
  if (target.model_name_) routed.model_name_ = json::value(*target.model_name_, {});
  routed.selected_type_ = std::string(GEMINI_AUTH_API_KEY);
  return routed;
}

formats::EnvLivePatch gemini_target_env_patch(const GeminiLiveTarget& target) {
  return formats::gemini_env_patch(target.env_, is_gemini_env_key);
}

formats::JsonPatch gemini_settings_patch(const GeminiLiveTarget& target) {
  formats::JsonPatch patch;
  const formats::KeyPath auth_path = {"security", "auth", "selectedType"};
  const formats::KeyPath model_path = {"model", "name"};
  if (target.selected_type_) patch.set.emplace_back(auth_path, json::value(*target.selected_type_));
  else patch.remove.push_back(auth_path);
  if (target.model_name_) patch.set.emplace_back(model_path, json::value(*target.model_name_, {}));
  else patch.remove.push_back(model_path);
  return patch;
}

json::object gemini_contract_summary(const GeminiLiveTarget& target) {
  json::object env;
  for (const auto& [key, value] : target.env_) env[key] = value;
  json::object summary;
  summary["env"] = std::move(env);
  summary["selectedType"] = target.selected_type_ ? json::value(*target.selected_type_) : json::value(nullptr);
  summary["modelName"] = target.model_name_ ? json::value(*target.model_name_, {}) : json::value(nullptr);
  return summary;
}

std::optional<std::string> render_gemini_env(const GeminiLiveTarget& target, const std::filesystem::path& path,
                                             const std::optional<std::string>& current) {
  std::optional<std::string_view> text;
  if (current) text = *current;
  std::string out = formats::render_env_live_edit(gemini_target_env_patch(target), path, text);
  if (!current && out.empty()) return std::nullopt;  // nothing to write: no file made
  return out;
}

std::string render_gemini_settings(const GeminiLiveTarget& target, const std::filesystem::path& path,
                                   const std::optional<std::string>& current) {
  std::optional<std::string_view> text;
  if (current) text = *current;
  return formats::patch_json_text(gemini_settings_patch(target), path, text);
}

std::vector<live::LiveFileEdit> gemini_live_file_edits(const GeminiLiveTarget& target) {
  std::vector<live::LiveFileEdit> edits;
  edits.push_back({get_gemini_env_path(), true,
                   [target](const std::filesystem::path& path, const std::optional<std::string>& current) {
                     return render_gemini_env(target, path, current);
                   }});
  edits.push_back({get_gemini_settings_path(), false,
                   [target](const std::filesystem::path& path, const std::optional<std::string>& current) {
                     return std::optional<std::string>(render_gemini_settings(target, path, current));
                   }});
  return edits;
}

}  // namespace vellmar::tools
