#include "tools/mcode/mcode_config.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "tools/json_file_adapter.h"
#include "tools/provider_file_checks.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;
namespace yaml = formats::yaml;

namespace {

constexpr mode_t MCODE_CONFIG_MODE = 0600;
constexpr auto MCODE_LOCK_STALE_AFTER = std::chrono::seconds(10);

// The held lock directory; dropping it removes the directory, ignoring failures.
class McodeLockDir {
 public:
  explicit McodeLockDir(sfs::path dir) : dir_(std::move(dir)) {}
  McodeLockDir(const McodeLockDir&) = delete;
  McodeLockDir& operator=(const McodeLockDir&) = delete;
  ~McodeLockDir() {
    std::error_code ec;
    sfs::remove(dir_, ec);
  }

 private:
  sfs::path dir_;
};

McodeLockDir take_mcode_lock(const sfs::path& target) {
  sfs::path lock_dir = target;
  lock_dir += ".lock";
  std::error_code ec;
  if (sfs::create_directory(lock_dir, ec)) return McodeLockDir(lock_dir);
  if (ec) throw AppError::io(lock_dir, ec);
  // The directory exists already: break it only when its holder left it behind long ago.
  auto modified = sfs::last_write_time(lock_dir, ec);
  if (ec) throw AppError::conflict(std::string(mcode_busy_message));
  auto now = sfs::file_time_type::clock::now();
  if (modified > now || now - modified <= MCODE_LOCK_STALE_AFTER)
    throw AppError::conflict(std::string(mcode_busy_message));
  sfs::remove(lock_dir, ec);
  if (ec) throw AppError::io(lock_dir, ec);
  if (!sfs::create_directory(lock_dir, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    throw AppError::io(lock_dir, ec);
  }
  return McodeLockDir(lock_dir);
}

bool json_is_false(const json::value* v) { return v && v->is_bool() && !v->get_bool(); }

// Refuses an edit that takes away the model a default setting names.
void guard_mcode_defaults(const yaml::Value& root, std::string_view provider_id, const std::optional<json::value>& entry) {
  const std::string prefix = "custom_provider:" + std::string(provider_id) + "/";
  for (std::string_view key : {"defaultModel", "defaultLightModel"}) {
    const yaml::Value* value = root.get(key);
    if (!value || !value->untagged().is_string()) continue;
    const std::string& text = value->untagged().text();
    if (!text.starts_with(prefix)) continue;
    std::string model_name = text.substr(prefix.size());
    bool keeps = false;
    if (entry && entry->is_object() && !json_is_false(entry->get_object().if_contains("enabled"))) {
      const json::value* models = entry->get_object().if_contains("models");
      const json::value* model =
          models && models->is_object() ? models->get_object().if_contains(model_name) : nullptr;
      keeps = model && model->is_object() && !json_is_false(model->get_object().if_contains("enabled"));
    }
    if (!keeps)
      throw AppError::invalid_input("Select another default model in MCode before removing this model or provider");
  }
}

void validate_mcode_key(std::string_view key) {
  bool ok = !key.empty();
  for (char c : key) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    ok = ok && allowed;
  }
  if (!ok) throw AppError::invalid_input("MCode provider key must contain letters, digits, '-' or '_'");
}

}  // namespace

sfs::path get_mcode_config_path() { return get_mcode_dir() / "config.yaml"; }

yaml::Value mcode_read_config(const sfs::path& path) {
  std::string text;
  try {
    text = fs::read_file_if_exists(path).value_or(std::string());
  } catch (const AppError& e) {
    throw AppError::message("Cannot read MCode configuration: " + e.os_error().message());
  }
  yaml::ReadResult read = yaml::read_document(text);
  if (read.error) throw AppError::config("Invalid MCode YAML configuration");
  if (!read.value) return yaml::Value::mapping();
  const yaml::Value& top = read.value->untagged();
  if (top.is_null()) return yaml::Value::mapping();
  if (!top.is_mapping()) throw AppError::config("MCode configuration must be a mapping");
  return top;
}

json::object mcode_read_providers() {
  yaml::Value root = mcode_read_config(get_mcode_config_path());
  const yaml::Value* section = root.get("custom_provider");
  if (!section || section->untagged().is_null()) return {};
  const yaml::Value& providers = section->untagged();
  if (!providers.is_mapping()) throw AppError::config("Invalid MCode custom_provider configuration");
  json::object out;
  for (const yaml::Pair& pair : providers.pairs()) {
    const yaml::Value& key = pair.key.untagged();
    std::optional<json::value> entry = yaml::to_json(pair.value);
    if (!key.is_string() || !entry) throw AppError::config("Invalid MCode custom_provider configuration");
    if (entry->is_object()) {
      const json::value* kind = entry->get_object().if_contains("kind");
      if (kind && kind->is_string() && kind->get_string() != "custom") continue;
    }
    out.insert_or_assign(key.text(), std::move(*entry));
  }
  return out;
}

bool mcode_has_provider(std::string_view provider_id) {
  yaml::Value root = mcode_read_config(get_mcode_config_path());
  const yaml::Value* section = root.get("custom_provider");
  return section && section->untagged().get(provider_id) != nullptr;
}

void mcode_add_provider(std::string_view provider_id, const json::value& settings) {
  validate_mcode_provider(provider_id, settings);
  mcode_write_config(get_mcode_config_path(), provider_id, settings, true);
}

void validate_mcode_provider(std::string_view provider_id, const json::value& settings) {
  validate_mcode_key(provider_id);
  const json::object empty;
  const json::object& obj = settings.is_object() ? settings.get_object() : empty;
  if (const json::value* api = obj.if_contains("api")) {
    bool ok = api->is_string() && (api->get_string() == "anthropic-messages" ||
                                   api->get_string() == "openai-completions" || api->get_string() == "openai-responses");
    if (!ok) throw AppError::invalid_input("Select a supported MCode API format");
  }
  const json::value* options = obj.if_contains("options");
  const json::object* opts = options && options->is_object() ? &options->get_object() : nullptr;
  const json::value* base_url = opts ? opts->if_contains("baseURL") : nullptr;
  if (!base_url || !base_url->is_string() || !is_http_endpoint_url(base_url->get_string()))
    throw AppError::invalid_input("Enter a valid MCode endpoint URL");
  const json::value* api_key = opts ? opts->if_contains("apiKey") : nullptr;
  if (!api_key || !api_key->is_string() || text::trim(std::string_view(api_key->get_string())).empty())
    throw AppError::invalid_input("Enter an API key");
  const json::value* models = obj.if_contains("models");
  bool models_ok = models && models->is_object() && !models->get_object().empty();
  if (models_ok)
    for (const auto& kv : models->get_object()) models_ok = models_ok && !text::trim(std::string_view(kv.key())).empty();
  if (!models_ok) throw AppError::invalid_input("Add at least one MCode model");
}

void mcode_write_config(const sfs::path& path, std::string_view provider_id, const std::optional<json::value>& entry,
                        bool reject_existing) {
  if (path.has_parent_path()) {
    try {
      fs::create_parent_dirs(path.parent_path(), MCODE_CONFIG_MODE);
    } catch (const AppError& e) {
      throw AppError::message("Cannot create MCode directory: " + e.os_error().message());
    }
  }
  sfs::path target = path;
  std::error_code ec;
  if (sfs::exists(path, ec)) {
    target = sfs::canonical(path, ec);
    if (ec) throw AppError::message(ec.message());
  }
  McodeLockDir lock = take_mcode_lock(target);

  yaml::Value root = mcode_read_config(target);
  guard_mcode_defaults(root, provider_id, entry);

  if (!root.get("custom_provider")) root.set("custom_provider", yaml::Value::null());
  yaml::Value& providers = *root.get("custom_provider");
  if (providers.is_null()) providers = yaml::Value::mapping();
  if (!providers.is_mapping()) throw AppError::config("Invalid MCode custom_provider configuration");

  const yaml::Value* existing = providers.get(provider_id);
  if (reject_existing && existing)
    throw AppError::invalid_input("MCode provider key '" + std::string(provider_id) + "' already exists");
  if (existing) {
    const yaml::Value* kind = existing->untagged().get("kind");
    if (kind && kind->untagged().is_string() && kind->untagged().text() != "custom")
      throw AppError::invalid_input("MCode owns this account provider");
  }

  if (!entry) {
    providers.erase(provider_id);
  } else {
    providers.set(provider_id, yaml::from_json(*entry));
  }

  std::string text;
  try {
    text = yaml::emit_document(root);
  } catch (const yaml::WriteError&) {
    throw AppError::config("Cannot serialize MCode configuration");
  }
  fs::atomic_write(target, text, MCODE_CONFIG_MODE);
}

void mcode_remove_live(std::string_view provider_id) {
  sfs::path path = get_mcode_config_path();
  if (!removal_target_exists(path)) return;
  mcode_write_config(path, provider_id, std::nullopt, false);
}

}  // namespace vellmar::tools
