#include "tools/dsh/dsh_provider_plan.h"

#include <optional>
#include <system_error>

#include "core/error.h"
#include "core/text.h"
#include "database/dao/providers.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_credentials.h"
#include "tools/dsh/dsh_provider_entries.h"
#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::tools {

namespace {

namespace sfs = std::filesystem;
using formats::yaml::Value;

// The text with each "{0}", "{1}", ... replaced by the argument of that index.
std::string dsh_fill_indexed(std::string text, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string token = "{" + std::to_string(i) + "}";
    for (std::size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + args[i].size())) {
      text.replace(pos, token.size(), args[i]);
    }
  }
  return text;
}

// The text with each "{}" replaced by the next argument.
std::string dsh_fill_in_order(std::string text, const std::vector<std::string>& args) {
  std::size_t pos = 0;
  for (const std::string& arg : args) {
    pos = text.find("{}", pos);
    if (pos == std::string::npos) break;
    text.replace(pos, 2, arg);
    pos += arg.size();
  }
  return text;
}

std::string dsh_profile_name_at(const std::vector<sfs::path>& profiles, std::size_t index) {
  return index < profiles.size() ? dsh_profile_name(profiles[index]) : std::string();
}

bool dsh_plugin_has_id(const Value& item, std::string_view id) {
  const Value* found = item.untagged().get("id");
  return found != nullptr && found->untagged().is_string() && found->untagged().text() == id;
}

// Whether the entry's "apiKeyEnv" names a reference the credentials text holds. A credentials text that does
// not read counts as no reference; the plan reports that failure where it parses the document itself.
bool dsh_uses_stored_key(const json::value& entry, std::string_view credentials) {
  const json::object* obj = entry.if_object();
  const json::value* env = obj != nullptr ? obj->if_contains("apiKeyEnv") : nullptr;
  if (env == nullptr || !env->is_string()) return false;
  try {
    return dsh_credential_ref(parse_dsh_credentials(credentials), std::string_view(env->get_string())).has_value();
  } catch (const AppError&) {
    return false;
  }
}

std::vector<sfs::path> dsh_existing_profile_patches(const std::vector<sfs::path>& known) {
  std::vector<sfs::path> existing;
  for (const sfs::path& path : known) {
    std::error_code ec;
    sfs::file_status st = sfs::status(path, ec);
    if (!ec && sfs::exists(st)) existing.push_back(path);
  }
  return existing;
}

}  // namespace

void check_dsh_home_shadowing(const sfs::path& home_patch) {
  std::string text = read_file_to_string(home_patch);
  if (text::trim(text).empty()) return;
  std::vector<Value> items;
  try {
    items = parse_dsh_patch_sequence(text);
  } catch (const AppError& e) {
    throw attach_dsh_yaml_error_path(home_patch, e);
  }
  for (const Value& item : items) {
    if (!dsh_plugin_has_id(item, "llm-pi-ai")) continue;
    const Value* config = item.untagged().get("config");
    if (config == nullptr || config->untagged().is_null()) continue;
    std::vector<std::string> args{path_display(home_patch)};
    throw AppError::localized(
        "dsh.providers_shadowed_by_home",
        dsh_fill_in_order("供应商被 home 级补丁覆盖，请先在该文件里移除 llm-pi-ai 的 config：{}", args),
        dsh_fill_in_order(
            "Providers are overridden by the home-level patch; remove the llm-pi-ai config from that file first: {}",
            args));
  }
}

void check_dsh_provider_diverged(const std::vector<sfs::path>& profiles, std::size_t primary,
                                 const std::vector<std::string>& texts, std::string_view provider_id) {
  if (primary >= texts.size()) return;
  std::optional<Value> reference = dsh_get_provider_entry(texts[primary], provider_id);
  if (!reference) return;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i == primary) continue;
    std::optional<Value> entry = dsh_get_provider_entry(texts[i], provider_id);
    if (!entry || *entry == *reference) continue;
    std::vector<std::string> args{std::string(provider_id), dsh_profile_name_at(profiles, i),
                                  dsh_profile_name_at(profiles, primary)};
    throw AppError::localized(
        "dsh.provider_diverged",
        dsh_fill_indexed("供应商 '{0}' 在 profile '{1}' 里的内容与 '{2}' 不同；ZQ Varnel 只认得 '{2}' 的那份，"
                         "改写会覆盖你在 DeepSeek Harness 里对 '{1}' 做的修改。请先在 DeepSeek Harness 里把两者改成一致，"
                         "或手动编辑 profiles/{1}/cordis.patch.yml。",
                         args),
        dsh_fill_indexed("Provider '{0}' differs between the '{1}' and '{2}' profiles; ZQ Varnel only knows the '{2}' "
                         "copy, so writing would discard your changes in '{1}'. Make them identical in DeepSeek "
                         "Harness, or edit profiles/{1}/cordis.patch.yml directly.",
                         args));
  }
}

void check_dsh_provider_key_free(const std::vector<sfs::path>& profiles, const std::vector<std::string>& texts,
                                 std::string_view provider_id) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!dsh_get_provider_entry(texts[i], provider_id)) continue;
    std::vector<std::string> args{std::string(provider_id), dsh_profile_name_at(profiles, i)};
    throw AppError::localized(
        "dsh.provider_key_taken",
        dsh_fill_in_order("供应商 key '{}' 已经在 profile '{}' 里被占用；请改用一个新 key，或先在那个 profile 里移除它。", args),
        dsh_fill_in_order(
            "Provider key '{}' is already used by the '{}' profile; choose another key, or remove it from that "
            "profile first.",
            args));
  }
}

std::string ensure_dsh_headless_credentials(const sfs::path& profile, const std::string& planned,
                                            const json::value& entry, std::string_view planned_credentials) {
  if (dsh_profile_name(profile) != "headless" || !dsh_uses_stored_key(entry, planned_credentials)) return planned;
  for (const Value& item : parse_dsh_patch_sequence(planned)) {
    if (dsh_plugin_has_id(item, "credentials")) return planned;
  }
  Value plugin = Value::mapping();
  plugin.set("id", Value::string("credentials"));
  plugin.set("disabled", Value::boolean(false));
  return dsh_set_plugin_entry(planned, "credentials", plugin);
}

void run_dsh_provider_plan(std::string_view provider_id, const json::value* settings, bool new_provider,
                           const DshCommit& commit) {
  // Read before any lock: a refusal here locks and writes nothing.
  if (settings != nullptr) check_dsh_home_shadowing(dsh_home_patch_path());

  std::vector<sfs::path> known = dsh_known_profile_patches();
  std::vector<sfs::path> profiles = settings != nullptr ? known : dsh_existing_profile_patches(known);
  if (settings == nullptr && profiles.empty()) {
    if (commit) commit();
    return;
  }
  std::size_t primary = dsh_primary_profile_index(profiles);

  if (settings == nullptr) {
    auto plan = [&](const std::vector<std::string>& texts) {
      check_dsh_provider_diverged(profiles, primary, texts, provider_id);
      std::vector<std::string> next;
      next.reserve(texts.size());
      for (const std::string& text : texts) next.push_back(dsh_put_provider_entry(text, provider_id, nullptr, false));
      return next;
    };
    run_dsh_write_plan(profiles, plan, commit);
    return;
  }

  std::vector<sfs::path> targets;
  targets.reserve(profiles.size() + 1);
  targets.push_back(dsh_credentials_path());
  targets.insert(targets.end(), profiles.begin(), profiles.end());
  auto plan = [&](const std::vector<std::string>& texts) {
    std::vector<std::string> profile_texts(texts.begin() + 1, texts.end());
    if (new_provider) {
      check_dsh_provider_key_free(profiles, profile_texts, provider_id);
    } else {
      check_dsh_provider_diverged(profiles, primary, profile_texts, provider_id);
    }
    DshProviderEntry converted = dsh_provider_entry_from_settings(provider_id, *settings, texts.front());
    std::vector<std::string> next{converted.credentials};
    for (std::size_t i = 0; i < profile_texts.size() && i < profiles.size(); ++i) {
      std::string planned = dsh_put_provider_entry(profile_texts[i], provider_id, &converted.entry, new_provider);
      next.push_back(ensure_dsh_headless_credentials(profiles[i], planned, converted.entry, converted.credentials));
    }
    return next;
  };
  run_dsh_write_plan(targets, plan, commit);
}

void write_dsh_provider_live(std::string_view provider_id, const json::value& settings) {
  run_dsh_provider_plan(provider_id, &settings, false, {});
}

void save_dsh_provider(const database::Database& db, const model::Provider& provider, bool is_new) {
  run_dsh_provider_plan(provider.id_, &provider.settings_config_, is_new,
                        [&] { database::ProviderTable(db).save_provider(model::AppType::Dsh, provider); });
}

void delete_dsh_provider(const database::Database& db, std::string_view provider_id) {
  run_dsh_provider_plan(provider_id, nullptr, false,
                        [&] { database::ProviderTable(db).delete_provider(model::AppType::Dsh, provider_id); });
}

}  // namespace vellmar::tools
