#include "services/provider/kimi_catalogue.h"

#include <boost/url/parse.hpp>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/text.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "services/provider/provider_side_checks.h"
#include "tools/json_file_adapter.h"
#include "tools/kimi/kimi_accounts.h"
#include "tools/kimi/kimi_config.h"

namespace vellmar::services::provider {

namespace sfs = std::filesystem;

namespace {

const json::object* kimi_cat_object(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

const json::value* kimi_cat_pointer(const json::value& v, std::string_view pointer) {
  std::error_code ec;
  return v.find_pointer(pointer, ec);
}

bool kimi_cat_blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// Whether `inner` lies inside `outer`, both made absolute with their existing links followed.
bool kimi_cat_inside(const sfs::path& inner, const sfs::path& outer) {
  std::error_code ec;
  sfs::path a = sfs::weakly_canonical(inner, ec);
  if (ec) return false;
  sfs::path b = sfs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto it = a.begin();
  for (const sfs::path& part : b) {
    if (part.empty()) continue;
    if (it == a.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace

json::object read_kimi_provider_catalogue() {
  json::object config = tools::parse_kimi_config(tools::get_kimi_config_path());
  json::object catalogue;
  const json::object* providers = kimi_cat_object(config, "providers");
  if (!providers) return catalogue;
  const json::object* models = kimi_cat_object(config, "models");
  for (const auto& provider : *providers) {
    json::object own_models;
    if (models) {
      for (const auto& model : *models) {
        const json::value* owner = model.value().is_object() ? model.value().get_object().if_contains("provider") : nullptr;
        if (owner && owner->is_string() && owner->get_string() == provider.key()) own_models.emplace(model.key(), model.value());
      }
    }
    json::object entry;
    entry["provider"] = provider.value();
    entry["models"] = std::move(own_models);
    catalogue.emplace(provider.key(), std::move(entry));
  }
  return catalogue;
}

bool kimi_has_provider(std::string_view key) {
  json::object config = tools::parse_kimi_config(tools::get_kimi_config_path());
  const json::object* providers = kimi_cat_object(config, "providers");
  return providers && providers->contains(key);
}

std::optional<std::string> kimi_default_provider_key(const json::object& config) {
  const json::value* model_key = config.if_contains("default_model");
  if (!model_key || !model_key->is_string()) return std::nullopt;
  const json::object* models = kimi_cat_object(config, "models");
  const json::value* model = models ? models->if_contains(model_key->get_string()) : nullptr;
  if (!model || !model->is_object()) return std::nullopt;
  const json::value* provider = model->get_object().if_contains("provider");
  if (!provider || !provider->is_string()) return std::nullopt;
  const json::object* providers = kimi_cat_object(config, "providers");
  if (!providers || !providers->contains(provider->get_string())) return std::nullopt;
  return std::string(provider->get_string());
}

std::optional<std::string> kimi_current_provider_id() {
  return kimi_default_provider_key(tools::parse_kimi_config(tools::get_kimi_config_path()));
}

void delete_kimi_provider(const database::Database& db, std::string_view provider_id) {
  live::with_file_ops_lock(tools::kimi_code_file_ops_lock(), [&] { kimi_guarded_delete(db, provider_id); });
}

bool is_managed_kimi_account(const json::value& settings) {
  return tools::kimi_oauth_credential_key(settings).has_value();
}

std::map<std::string, std::string> kimi_account_labels() {
  return tools::read_kimi_account_labels(tools::kimi_accounts_path());
}

void apply_kimi_account_presentation(model::Provider& provider, const std::optional<std::string>& label) {
  if (!is_managed_kimi_account(provider.settings_config_)) {
    if (provider.is_official()) provider.category_.reset();
    return;
  }
  provider.category_ = "official";
  std::string_view name = text::trim(provider.name_);
  if (name.empty() || name == provider.id_ || name.starts_with("Kimi Official")) {
    provider.name_ = tools::kimi_account_display_name(provider.id_, label);
  }
  if (kimi_cat_blank(provider.icon_)) provider.icon_ = "kimi";

  bool international = false;
  if (const json::value* base_url = kimi_cat_pointer(provider.settings_config_, "/provider/base_url");
      base_url && base_url->is_string()) {
    auto parsed = boost::urls::parse_uri(std::string_view(base_url->get_string()));
    international = parsed && parsed->has_authority() &&
                    text::iequals_ascii(parsed->encoded_host(), tools::kimi_international_api_host);
  }
  const std::optional<std::string>& site = provider.website_url_;
  bool keep = !kimi_cat_blank(site) && *site != tools::kimi_mainland_site_url && *site != tools::kimi_international_site_url;
  if (!keep) {
    provider.website_url_ =
        std::string(international ? tools::kimi_international_site_url : tools::kimi_mainland_site_url);
  }
}

void ensure_kimi_account_signed_in(const json::value& settings) {
  if (!is_managed_kimi_account(settings)) return;
  bool signed_in = false;
  try {
    const json::value* oauth = kimi_cat_pointer(settings, "/provider/oauth");
    sfs::path file = tools::load_kimi_oauth_credentials(tools::kimi_code_home(), oauth ? *oauth : json::value(nullptr));
    signed_in = tools::read_kimi_credentials_file(file).state == tools::KimiCredentialsState::SignedIn;
  } catch (const AppError&) {
    signed_in = false;
  }
  if (!signed_in) {
    throw AppError::localized("kimi.account.not_signed_in", "这个 Kimi 账号没有在本机登录，请到授权中心登录后再切换",
                              "This Kimi account is not signed in on this computer; sign in from the Authorization "
                              "Center first");
  }
}

std::optional<std::string> remove_kimi_managed_credentials(std::string_view provider_id, const json::value& settings) {
  if (!is_managed_kimi_account(settings)) return std::nullopt;
  sfs::path home = tools::kimi_code_home();
  sfs::path file;
  try {
    const json::value* oauth = kimi_cat_pointer(settings, "/provider/oauth");
    file = tools::load_kimi_oauth_credentials(home, oauth ? *oauth : json::value(nullptr));
  } catch (const AppError& e) {
    return e.display();
  }
  std::string name = file.filename().string();
  if (name.size() >= tools::kimi_managed_credential_prefix.size() &&
      name.starts_with(tools::kimi_managed_credential_prefix)) {
    // The settings may come from another computer: a credentials folder that leads out of the Kimi Code
    // home (a link) is not ours to clean.
    if (kimi_cat_inside(file.parent_path(), home)) {
      std::error_code ec;
      sfs::remove(file, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) return "Cannot remove Kimi Code credentials: " + ec.message();
    } else {
      spdlog::warn("Kimi credentials of {} lie outside the Kimi Code home; left in place", provider_id);
    }
  }
  return tools::remove_kimi_account(tools::kimi_accounts_path(), provider_id);
}

}  // namespace vellmar::services::provider
