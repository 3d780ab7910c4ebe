#include "tools/kimi/kimi_config.h"

#include <string>
#include <vector>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "formats/toml_edit.h"
#include "live/guarded_edit.h"
#include "tools/json_file_adapter.h"
#include "tools/provider_file_checks.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view KIMI_OFFICIAL_KEY = "managed:kimi-code";
constexpr std::string_view KIMI_OWNED_TABLES[] = {"providers", "models", "services"};

const json::object* kimi_object(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

const json::value* kimi_member(const json::value* v, std::string_view key) {
  return v && v->is_object() ? v->get_object().if_contains(key) : nullptr;
}

bool kimi_nonblank_string(const json::value* v) {
  return v && v->is_string() && !text::trim(std::string_view(v->get_string())).empty();
}

bool kimi_has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// The model table names the provider key in "provider".
bool kimi_model_of(const json::value* model, std::string_view key) {
  const json::value* provider = kimi_member(model, "provider");
  return model && model->is_object() && provider && provider->is_string() && provider->get_string() == key;
}

bool kimi_oauth_backed(const json::value* provider) {
  const json::value* type = kimi_member(provider, "type");
  const json::value* key = kimi_member(kimi_member(provider, "oauth"), "key");
  return type && type->is_string() && type->get_string() == "kimi" && kimi_nonblank_string(key);
}

bool kimi_settings_hold_model(const std::optional<json::value>& settings, std::string_view model_key) {
  const json::value* models = settings ? kimi_member(&*settings, "models") : nullptr;
  return models && models->is_object() && models->get_object().contains(model_key);
}

bool kimi_contains_null(const json::value& v) {
  if (v.is_null()) return true;
  if (v.is_object())
    for (const auto& kv : v.get_object())
      if (kimi_contains_null(kv.value())) return true;
  if (v.is_array())
    for (const json::value& item : v.get_array())
      if (kimi_contains_null(item)) return true;
  return false;
}

void repoint_kimi_services(const json::object& before, json::object& after, std::string_view key) {
  const json::value* providers = before.if_contains("providers");
  const json::value* removed_key = kimi_member(kimi_member(kimi_member(providers, key), "oauth"), "key");
  if (!removed_key || !removed_key->is_string() || key == KIMI_OFFICIAL_KEY) return;
  const json::value* official = kimi_member(kimi_member(providers, KIMI_OFFICIAL_KEY), "oauth");
  if (!official || !official->is_object()) return;
  json::value* services = after.if_contains("services");
  if (!services || !services->is_object()) return;
  for (auto& kv : services->get_object()) {
    json::value* oauth = kv.value().is_object() ? kv.value().get_object().if_contains("oauth") : nullptr;
    if (!oauth || !oauth->is_object()) continue;
    const json::value* used = oauth->get_object().if_contains("key");
    if (used && used->is_string() && used->get_string() == removed_key->get_string()) *oauth = *official;
  }
}

}  // namespace

sfs::path get_kimi_config_path() { return kimi_code_home() / "config.toml"; }

live::FileOpsLock& kimi_code_file_ops_lock() {
  static live::FileOpsLock lock;
  return lock;
}

json::object parse_kimi_config(const sfs::path& path) {
  std::optional<std::string> text = fs::read_file_if_exists(path);
  if (!text) return {};
  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(*text);
  } catch (const formats::TomlParseFailure&) {
    throw AppError::config("Invalid Kimi Code TOML configuration");
  }
  json::value view = formats::toml_to_json(doc.root());
  json::object out = view.is_object() ? json::object(std::move(view.get_object()), {}) : json::object();
  for (std::string_view key : {"providers", "models"}) {
    const json::value* v = out.if_contains(key);
    if (v && !v->is_object()) throw AppError::config("Kimi Code providers and models must be objects");
  }
  return out;
}

void validate_kimi_provider(std::string_view key, const json::value& settings) {
  if (text::trim(key).empty() || kimi_has_control(key)) throw AppError::invalid_input("Enter a Kimi Code provider key");
  const json::value* provider = kimi_member(&settings, "provider");
  const json::value* type = kimi_member(provider, "type");
  static const std::string_view types[] = {"kimi", "openai", "openai_responses", "anthropic", "google-genai", "vertexai"};
  bool type_ok = false;
  if (type && type->is_string())
    for (std::string_view t : types) type_ok = type_ok || type->get_string() == t;
  if (!provider || !provider->is_object() || !type_ok)
    throw AppError::invalid_input("Select a supported Kimi Code provider type");
  if (const json::value* url = kimi_member(provider, "base_url"))
    if (!url->is_string() || !is_http_endpoint_url(url->get_string()))
      throw AppError::invalid_input("Enter a valid Kimi Code endpoint URL");

  const json::value* api_key = kimi_member(provider, "api_key");
  const json::value* oauth_key = kimi_member(kimi_member(provider, "oauth"), "key");
  const json::value* env_name = kimi_member(provider, "api_key_env");
  const json::value* env = kimi_member(provider, "env");
  bool has_credential = kimi_nonblank_string(api_key) ||
                        (oauth_key && oauth_key->is_string() && !oauth_key->get_string().empty()) ||
                        kimi_nonblank_string(env_name);
  if (env && env->is_object())
    for (std::string_view name : {"KIMI_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY", "VERTEXAI_API_KEY"})
      has_credential = has_credential || kimi_nonblank_string(env->get_object().if_contains(name));
  if (!has_credential) throw AppError::invalid_input("Enter an API key or keep the existing Kimi OAuth reference");
  if (env_name && (kimi_member(provider, "oauth") || (api_key && api_key->is_string() && !api_key->get_string().empty())))
    throw AppError::invalid_input("api_key_env cannot be combined with api_key or OAuth");

  const json::value* models = kimi_member(&settings, "models");
  if (!models || !models->is_object() || models->get_object().empty())
    throw AppError::invalid_input("Add at least one Kimi Code model");
  for (const auto& kv : models->get_object()) {
    const json::value& model = kv.value();
    const json::value* id = kimi_member(&model, "model");
    const json::value* size = kimi_member(&model, "max_context_size");
    const json::value* owner = kimi_member(&model, "provider");
    bool ok = !text::trim(std::string_view(kv.key())).empty() && model.is_object() && kimi_nonblank_string(id) && size &&
              ((size->is_int64() && size->get_int64() >= 1) ||
               (size->is_uint64() && size->get_uint64() >= 1 && size->get_uint64() <= INT64_MAX)) &&
              (!owner || (owner->is_string() && owner->get_string() == key));
    if (!ok)
      throw AppError::invalid_input("Kimi Code models need a key, model ID, positive context size and matching provider");
    for (const json::value* caps : {kimi_member(&model, "capabilities"), kimi_member(kimi_member(&model, "overrides"), "capabilities")}) {
      if (!caps) continue;
      bool caps_ok = caps->is_array();
      if (caps_ok)
        for (const json::value& c : caps->get_array()) caps_ok = caps_ok && c.is_string();
      if (!caps_ok) throw AppError::invalid_input("Invalid Kimi Code model capabilities");
    }
  }
}

json::object apply_kimi_provider(const json::object& config, std::string_view key,
                                 const std::optional<json::value>& settings, bool reject_existing) {
  if (settings) validate_kimi_provider(key, *settings);
  json::object next(config, {});
  const json::object* providers = kimi_object(next, "providers");
  bool present = providers && providers->contains(key);
  if (!settings && !present) return next;
  if (reject_existing && present)
    throw AppError::invalid_input("Kimi Code provider key '" + std::string(key) + "' already exists");

  if (const json::object* models = kimi_object(next, "models")) {
    const json::value* dflt = next.if_contains("default_model");
    std::string default_key = dflt && dflt->is_string() ? std::string(dflt->get_string()) : std::string();
    if (kimi_model_of(models->if_contains(default_key), key) && !kimi_settings_hold_model(settings, default_key))
      throw AppError::invalid_input("Select another default model in Kimi Code before removing this model or provider");
    const char* secondary_blocked = "Update the secondary model selection in Kimi Code before removing this model or provider";
    const json::value* secondary = next.if_contains("secondary_model");
    if (const json::value* sd = kimi_member(secondary, "default_model"); sd && sd->is_string())
      if (kimi_model_of(models->if_contains(sd->get_string()), key) && !kimi_settings_hold_model(settings, sd->get_string()))
        throw AppError::invalid_input(secondary_blocked);
    if (const json::value* sm = kimi_member(secondary, "models"); sm && sm->is_object())
      for (const auto& kv : sm->get_object())
        if (kimi_model_of(models->if_contains(kv.key()), key) && !kimi_settings_hold_model(settings, kv.key()))
          throw AppError::invalid_input(secondary_blocked);
    if (settings)
      for (const auto& kv : settings->get_object().at("models").get_object()) {
        const json::value* existing = models->if_contains(kv.key());
        if (existing && !kimi_model_of(existing, key))
          throw AppError::invalid_input("Kimi Code model key '" + std::string(kv.key()) + "' belongs to another provider");
      }
  }

  if (!next.contains("providers")) next.emplace("providers", json::object());
  if (!next.contains("models")) next.emplace("models", json::object());
  json::object& models = next.at("models").get_object();
  json::object kept;
  for (const auto& kv : models)
    if (!kimi_model_of(&kv.value(), key)) kept.emplace(kv.key(), kv.value());
  models = std::move(kept);
  if (!settings) {
    next.at("providers").get_object().erase(key);
    return next;
  }
  const json::object& s = settings->get_object();
  next.at("providers").get_object().insert_or_assign(key, s.at("provider"));
  for (const auto& kv : s.at("models").get_object()) {
    json::value model(kv.value(), {});
    model.get_object().insert_or_assign("provider", json::bj::string(key));
    models.insert_or_assign(kv.key(), std::move(model));
  }
  const json::value* dflt = next.if_contains("default_model");
  if (!(dflt && dflt->is_string() && !dflt->get_string().empty()))
    next.insert_or_assign("default_model", json::bj::string(s.at("models").get_object().begin()->key()));
  return next;
}

json::object project_kimi_provider(const json::object& config, std::string_view key,
                                   const std::optional<json::value>& settings, bool reject_existing) {
  const json::value* own = kimi_member(config.if_contains("providers"), key);
  std::optional<json::value> effective = settings;
  bool oauth_backed = kimi_oauth_backed(own);
  if (oauth_backed && effective && effective->is_object()) effective->get_object().insert_or_assign("provider", *own);
  json::object next = apply_kimi_provider(config, key, effective, reject_existing);
  if (!settings && oauth_backed) repoint_kimi_services(config, next, key);
  return next;
}

void write_kimi_provider(const sfs::path& path, const json::object& previous, const json::object& next) {
  std::string text = fs::read_file_if_exists(path).value_or(std::string());
  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure&) {
    throw AppError::config("Invalid Kimi Code TOML configuration");
  }
  if (kimi_contains_null(next)) throw AppError::config("Kimi Code configuration holds a null value, which TOML cannot write");

  for (std::string_view table : KIMI_OWNED_TABLES) {
    const json::object* pt = kimi_object(previous, table);
    const json::object* nt = kimi_object(next, table);
    if ((!pt && !nt) || (pt && nt && *pt == *nt)) continue;
    formats::TomlItem* item = doc.root().get(table);
    if (!item || item->is_none()) item = &doc.root().set(table, formats::TomlItem(formats::TomlTable::standard()));
    formats::TomlTable* target = item->as_table_like();
    if (!target) throw AppError::config("Invalid Kimi Code table");
    if (pt)
      for (const auto& kv : *pt)
        if (!nt || !nt->contains(kv.key())) target->remove(kv.key());
    if (!nt) continue;
    for (const auto& kv : *nt) {
      const json::value* old = pt ? pt->if_contains(kv.key()) : nullptr;
      if (old && *old == kv.value()) continue;
      std::optional<formats::TomlItem> fresh;
      if (target->is_inline()) {
        if (auto v = formats::toml_value_from_json(kv.value())) fresh = formats::TomlItem(std::move(*v));
      } else {
        fresh = formats::toml_item_from_json(kv.value());
      }
      if (!fresh) throw AppError::config("Kimi Code configuration holds a value that TOML cannot write");
      target->set(kv.key(), std::move(*fresh));
    }
  }
  const json::value* pd = previous.if_contains("default_model");
  const json::value* nd = next.if_contains("default_model");
  if (nd && (!pd || *pd != *nd))
    if (auto v = formats::toml_value_from_json(*nd)) doc.root().set("default_model", formats::TomlItem(std::move(*v)));
  fs::atomic_write(path, doc.render(), 0600);
}

void sync_kimi_live_provider(const sfs::path& path, std::string_view key, const std::optional<json::value>& settings,
                             bool reject_existing) {
  json::object parsed = parse_kimi_config(path);
  json::object next = project_kimi_provider(parsed, key, settings, reject_existing);
  if (next == parsed) return;
  write_kimi_provider(path, parsed, next);
}

void kimi_sync_live_guarded(const sfs::path& path, std::string_view key, const std::optional<json::value>& settings,
                            bool reject_existing) {
  sfs::path target = fs::resolve_write_target(path);
  live::guarded_file_edit(target, [&] { sync_kimi_live_provider(target, key, settings, reject_existing); }, [] {});
}

void kimi_apply_provider_live(std::string_view provider_id, const json::value& settings) {
  live::with_file_ops_lock(kimi_code_file_ops_lock(), [&] {
    kimi_sync_live_guarded(get_kimi_config_path(), provider_id, settings, false);
  });
}

}  // namespace vellmar::tools
