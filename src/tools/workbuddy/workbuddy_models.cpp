#include "tools/workbuddy/workbuddy_models.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "live/live_file_routines.h"
#include "tools/provider_file_checks.h"
#include "tools/workbuddy/workbuddy_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// models.json holds API keys: a new file is owner-only, in owner-only folders.
constexpr mode_t WORKBUDDY_MODELS_MODE = 0600;

std::optional<std::string> workbuddy_owner(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::value* owner = entry.get_object().if_contains(workbuddy_owner_key);
  if (!owner || !owner->is_string()) return std::nullopt;
  return std::string(owner->get_string());
}

bool contains_id(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The endpoint a model is validated with: its own "url" when it has the key, else the card's.
std::string workbuddy_endpoint(const json::object& model, const json::object& settings) {
  const json::value* url = model.contains("url") ? model.if_contains("url") : settings.if_contains("url");
  if (!url || !url->is_string()) return {};
  return std::string(text::trim(std::string_view(url->get_string())));
}

}  // namespace

sfs::path get_workbuddy_models_path() { return get_workbuddy_config_dir() / "models.json"; }

json::object workbuddy_read_models_document(const sfs::path& path) {
  std::string raw = fs::read_file_if_exists(path).value_or(std::string());
  std::string_view body = raw;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  body = text::trim(body);
  if (body.empty()) return {};
  json::ParseError error;
  std::optional<json::value> parsed = json::try_parse(body, &error);
  if (!parsed) throw AppError::json(path, SourceError::from_text(error.display()));
  if (parsed->is_object()) return json::object(std::move(parsed->get_object()), {});
  if (parsed->is_array()) return json::object{{"models", json::array(std::move(parsed->get_array()), {})}};
  if (parsed->is_null()) return {};
  throw AppError::config("WorkBuddy models.json must be a JSON object");
}

std::vector<json::value> workbuddy_models_array(const json::object& document) {
  const json::value* models = document.if_contains("models");
  if (!models) return {};
  if (!models->is_array()) throw AppError::config("WorkBuddy models.json \"models\" must be an array");
  return std::vector<json::value>(models->get_array().begin(), models->get_array().end());
}

void workbuddy_validate_settings(const json::value& settings) {
  const json::value* models = settings.is_object() ? settings.get_object().if_contains("models") : nullptr;
  if (!models || !models->is_array() || models->get_array().empty())
    throw AppError::invalid_input("Add at least one WorkBuddy model");
  const json::object& card = settings.get_object();
  std::vector<std::string> seen;
  for (const json::value& model : models->get_array()) {
    std::optional<std::string> id = model_entry_id(model);
    if (!id) throw AppError::invalid_input("Every WorkBuddy model needs a model ID");
    if (contains_id(seen, *id)) throw AppError::invalid_input("Duplicate WorkBuddy model ID '" + *id + "'");
    seen.push_back(*id);
    std::string endpoint = workbuddy_endpoint(model.get_object(), card);
    if (endpoint.find("${") != std::string::npos) continue;
    if (!is_http_endpoint_url(endpoint)) throw AppError::invalid_input("Enter a valid WorkBuddy endpoint URL");
  }
}

void workbuddy_write_models(const sfs::path& path, std::string_view provider_id,
                            const std::optional<json::value>& settings) {
  json::object document = workbuddy_read_models_document(path);
  std::vector<json::value> existing = workbuddy_models_array(document);

  std::vector<std::string> old_ids;
  json::array models;
  for (const json::value& entry : existing) {
    if (workbuddy_owner(entry) == provider_id) {
      if (auto id = model_entry_id(entry)) old_ids.push_back(*id);
    } else {
      models.push_back(entry);
    }
  }
  json::array fresh;
  if (settings && settings->is_object()) {
    if (const json::value* rows = settings->get_object().if_contains("models"); rows && rows->is_array())
      fresh = live::workbuddy_model_row(rows->get_array(), *settings, provider_id);
  }
  std::vector<std::string> new_ids;
  for (const json::value& entry : fresh)
    if (auto id = model_entry_id(entry)) new_ids.push_back(*id);

  if (!settings && old_ids.empty()) return;

  for (const json::value& entry : models) {
    std::optional<std::string> id = model_entry_id(entry);
    if (id && contains_id(new_ids, *id))
      throw AppError::localized("workbuddy.model.duplicate",
                                "WorkBuddy 暂时不支持同一个模型添加多次，模型「" + *id + "」已在别的卡里",
                                "WorkBuddy doesn't support adding the same model more than once yet; model '" +
                                    *id + "' is already in another card");
  }

  for (json::value& entry : fresh) models.push_back(std::move(entry));
  document.insert_or_assign("models", std::move(models));

  if (json::value* available = document.if_contains("availableModels");
      available && available->is_array() && !available->get_array().empty()) {
    json::array& list = available->get_array();
    json::array kept;
    for (const json::value& item : list) {
      if (item.is_string()) {
        std::string_view id = item.get_string();
        if (contains_id(old_ids, id) && !contains_id(new_ids, id)) continue;
      }
      kept.push_back(item);
    }
    for (const std::string& id : new_ids) {
      bool present = std::any_of(kept.begin(), kept.end(),
                                 [&](const json::value& item) { return item.is_string() && item.get_string() == id; });
      if (!present) kept.emplace_back(json::bj::string(id));
    }
    list = std::move(kept);
  }

  if (path.has_parent_path()) fs::create_parent_dirs(path.parent_path(), WORKBUDDY_MODELS_MODE);
  fs::atomic_write(path, json::to_pretty(document, true), WORKBUDDY_MODELS_MODE);
}

void workbuddy_sync_live(std::string_view provider_id, const json::value& settings) {
  workbuddy_validate_settings(settings);
  workbuddy_write_models(get_workbuddy_models_path(), provider_id, settings);
}

std::map<std::string, std::vector<json::value>> workbuddy_read_live_models() {
  json::object document = workbuddy_read_models_document(get_workbuddy_models_path());
  std::map<std::string, std::vector<json::value>> out;
  for (json::value& entry : workbuddy_models_array(document)) {
    if (!entry.is_object()) continue;
    if (auto owner = workbuddy_owner(entry)) out[*owner].push_back(std::move(entry));
  }
  return out;
}

void workbuddy_remove_live(std::string_view provider_id) {
  sfs::path path = get_workbuddy_models_path();
  if (!removal_target_exists(path)) return;
  workbuddy_write_models(path, provider_id, std::nullopt);
}

json::value WorkBuddyModelOwner::to_json() const {
  json::object out;
  out.emplace("id", json::bj::string(id));
  out.emplace("owner", owner ? json::value(json::bj::string(*owner)) : json::value(nullptr));
  return out;
}

std::vector<WorkBuddyModelOwner> workbuddy_list_model_owners() {
  json::object document = workbuddy_read_models_document(get_workbuddy_models_path());
  std::vector<WorkBuddyModelOwner> out;
  for (const json::value& entry : workbuddy_models_array(document)) {
    std::optional<std::string> id = model_entry_id(entry);
    if (!id) continue;
    out.push_back({std::move(*id), workbuddy_owner(entry)});
  }
  return out;
}

}  // namespace vellmar::tools
