#include "tools/codebuddy/codebuddy_models.h"

#include <exception>
#include <mutex>
#include <string>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "tools/codebuddy/codebuddy_dirs.h"
#include "tools/provider_file_checks.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view CODEBUDDY_BOM = "\xEF\xBB\xBF";
constexpr std::string_view CUSTOM_LOCAL_PREFIX = "custom-local:";
constexpr mode_t CODEBUDDY_MODELS_MODE = 0600;

struct CodebuddyModelsLock {
  std::mutex mutex;
  bool poisoned = false;  // read and written only while `mutex` is held
};

CodebuddyModelsLock& codebuddy_models_lock() {
  static CodebuddyModelsLock lock;
  return lock;
}

std::string_view drop_boms(std::string_view text) {
  while (text.starts_with(CODEBUDDY_BOM)) text.remove_prefix(CODEBUDDY_BOM.size());
  return text;
}

bool has_control_char(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  return false;
}

// CodeBuddy's current model from settings.json; none when it cannot be read or has no string "model".
std::optional<std::string> codebuddy_current_model(const sfs::path& settings_path) {
  try {
    std::optional<std::string> raw = fs::read_file_if_exists(settings_path);
    formats::JsoncDocument doc =
        formats::jsonc_parse_document(drop_boms(raw.value_or(std::string())), formats::JsoncRoot::Object);
    const json::value* model = doc.current.get_object().if_contains("model");
    if (!model || !model->is_string()) return std::nullopt;
    std::string_view name = model->get_string();
    if (name.size() >= CUSTOM_LOCAL_PREFIX.size() && name.starts_with(CUSTOM_LOCAL_PREFIX))
      name.remove_prefix(CUSTOM_LOCAL_PREFIX.size());
    return std::string(name);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

void write_models_locked(const sfs::path& models_path, const sfs::path& settings_path, std::string_view model_id,
                         const std::optional<json::value>& model, bool create_only) {
  bool file_exists = fs::read_file_if_exists(models_path).has_value();
  formats::JsoncDocument doc = codebuddy_read_models_document(models_path);
  json::value root(doc.current, {});
  std::vector<json::value> list = codebuddy_models_array(root);

  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (model_entry_id(list[i]) == model_id) {
      found = i;
      break;
    }
  }
  if (found && create_only)
    throw AppError::invalid_input("CodeBuddy model '" + std::string(model_id) + "' already exists");
  if (!model) {
    if (!found) return;
    if (codebuddy_current_model(settings_path) == model_id)
      throw AppError::invalid_input("Select another default model in CodeBuddy before removing this model");
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*found));
  } else {
    json::value entry = model->is_object() ? json::value(*model, {}) : json::value(json::object());
    entry.get_object().insert_or_assign("id", json::bj::string(model_id));
    if (found) {
      list[*found] = std::move(entry);
    } else {
      list.push_back(std::move(entry));
      json::value* available = root.get_object().if_contains("availableModels");
      if (available && available->is_array() && !available->get_array().empty()) {
        json::array& ids = available->get_array();
        bool present = false;
        for (const json::value& v : ids) present = present || (v.is_string() && v.get_string() == model_id);
        if (!present) ids.emplace_back(json::bj::string(model_id));
      }
    }
  }
  root.get_object().insert_or_assign("models", json::array(list.begin(), list.end()));

  bool changed = formats::jsonc_set_value(doc, root);
  if (!changed && file_exists) return;
  std::string out = formats::serialize_jsonc_checked(doc);
  if (models_path.has_parent_path()) fs::create_parent_dirs(models_path.parent_path(), CODEBUDDY_MODELS_MODE);
  fs::atomic_write(models_path, out, CODEBUDDY_MODELS_MODE);
}

}  // namespace

sfs::path get_codebuddy_models_path() { return get_codebuddy_config_dir() / "models.json"; }
sfs::path get_codebuddy_settings_path() { return get_codebuddy_config_dir() / "settings.json"; }

formats::JsoncDocument codebuddy_read_models_document(const sfs::path& path) {
  std::string raw = fs::read_file_if_exists(path).value_or(std::string());
  std::string_view body = drop_boms(raw);
  if (text::trim(body).empty()) body = "{}";
  if (!json::try_parse(body))
    throw AppError::config(
        "CodeBuddy models.json is not valid JSON (comments and trailing commas are not supported)");
  try {
    return formats::jsonc_parse_document(body, formats::JsoncRoot::Object);
  } catch (const AppError&) {
    throw AppError::config("Invalid CodeBuddy models.json");
  }
}

std::vector<json::value> codebuddy_models_array(const json::value& root) {
  const json::value* models = root.is_object() ? root.get_object().if_contains("models") : nullptr;
  if (!models || models->is_null()) return {};
  if (!models->is_array()) throw AppError::config("CodeBuddy models.json \"models\" must be an array");
  return std::vector<json::value>(models->get_array().begin(), models->get_array().end());
}

void codebuddy_validate_model(std::string_view model_id, const json::value& settings) {
  if (text::trim(model_id).empty() || text::trim(model_id).size() != model_id.size() || has_control_char(model_id))
    throw AppError::invalid_input("Enter a CodeBuddy model ID without leading or trailing spaces");
  if (!settings.is_object()) throw AppError::invalid_input("CodeBuddy model configuration must be a JSON object");
  const json::object& obj = settings.get_object();
  const json::value* url = obj.if_contains("url");
  std::string endpoint = url && url->is_string() ? std::string(text::trim(std::string_view(url->get_string()))) : "";
  if (endpoint.find("${") == std::string::npos && !is_http_endpoint_url(endpoint))
    throw AppError::invalid_input("Enter a valid CodeBuddy endpoint URL");
  for (std::string_view key : {"name", "vendor", "apiKey", "api"}) {
    const json::value* v = obj.if_contains(key);
    if (v && !v->is_string())
      throw AppError::invalid_input("CodeBuddy model field \"" + std::string(key) + "\" must be a string");
  }
  for (std::string_view key : {"maxInputTokens", "maxOutputTokens"}) {
    const json::value* v = obj.if_contains(key);
    if (!v) continue;
    bool positive = (v->is_int64() && v->get_int64() > 0) || (v->is_uint64() && v->get_uint64() > 0);
    if (!positive)
      throw AppError::invalid_input("CodeBuddy model field \"" + std::string(key) + "\" must be a positive integer");
  }
  for (std::string_view key : {"supportsToolCall", "supportsImages", "supportsReasoning"}) {
    const json::value* v = obj.if_contains(key);
    if (v && !v->is_bool())
      throw AppError::invalid_input("CodeBuddy model field \"" + std::string(key) + "\" must be true or false");
  }
}

void codebuddy_write_models(const sfs::path& models_path, const sfs::path& settings_path, std::string_view model_id,
                            const std::optional<json::value>& model, bool create_only) {
  CodebuddyModelsLock& lock = codebuddy_models_lock();
  std::lock_guard guard(lock.mutex);
  if (lock.poisoned) throw AppError::message("CodeBuddy models.json lock poisoned");
  try {
    write_models_locked(models_path, settings_path, model_id, model, create_only);
  } catch (const AppError&) {
    throw;
  } catch (...) {
    lock.poisoned = true;
    throw;
  }
}

void codebuddy_sync_live(std::string_view provider_id, const json::value& settings) {
  codebuddy_validate_model(provider_id, settings);
  codebuddy_write_models(get_codebuddy_models_path(), get_codebuddy_settings_path(), provider_id, settings, false);
}

void codebuddy_remove_live(std::string_view provider_id) {
  sfs::path path = get_codebuddy_models_path();
  if (!removal_target_exists(path)) return;
  codebuddy_write_models(path, get_codebuddy_settings_path(), provider_id, std::nullopt, false);
}

json::object codebuddy_read_live_models() {
  formats::JsoncDocument doc = codebuddy_read_models_document(get_codebuddy_models_path());
  json::object out;
  for (const json::value& entry : codebuddy_models_array(doc.current)) {
    std::optional<std::string> id = model_entry_id(entry);
    if (!id || !entry.is_object() || out.contains(*id)) continue;
    out.emplace(*id, entry);
  }
  return out;
}

bool codebuddy_has_provider(std::string_view model_id) { return codebuddy_read_live_models().contains(model_id); }

void codebuddy_add_provider(std::string_view model_id, const json::value& settings) {
  codebuddy_validate_model(model_id, settings);
  codebuddy_write_models(get_codebuddy_models_path(), get_codebuddy_settings_path(), model_id, settings, true);
}

}  // namespace vellmar::tools
