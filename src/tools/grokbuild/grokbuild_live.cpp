#include "tools/grokbuild/grokbuild_live.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "tools/grokbuild/grokbuild_dirs.h"
#include "formats/live_patch_error.h"
#include "formats/toml_helpers.h"
#include "formats/toml_patch.h"

namespace vellmar::tools {

namespace {

using formats::TomlDocument;
using formats::TomlItem;
using formats::TomlTable;
using formats::TomlValue;

AppError grokbuild_config_missing() {
  return AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                             "Grok Build configuration is missing the config field");
}

AppError grokbuild_invalid_toml(const formats::TomlParseFailure& f) {
  const std::string reader = f.error().display();
  return AppError::localized("provider.grokbuild.config.invalid_toml", fmt::format("Grok Build config.toml 格式错误: {}", reader),
                             fmt::format("Invalid Grok Build config.toml: {}", reader));
}

AppError grokbuild_model_missing() {
  return AppError::localized("provider.grokbuild.model.missing", "Grok Build 配置缺少 [model.<name>]",
                             "Grok Build configuration is missing [model.<name>]");
}

TomlDocument parse_grokbuild_text(std::string_view text) {
  try {
    return TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure& f) {
    throw grokbuild_invalid_toml(f);
  }
}

// The `config` string of provider settings, or none.
std::optional<std::string> grokbuild_settings_text(const json::value& settings) {
  const json::object* obj = settings.if_object();
  const json::value* config = obj ? obj->if_contains("config") : nullptr;
  if (!config || !config->is_string()) return std::nullopt;
  return std::string(config->get_string());
}

const TomlTable* root_table_like(const TomlDocument& doc, std::string_view key) {
  const TomlItem* item = doc.root().get(key);
  return item ? item->as_table_like() : nullptr;
}

// `models.default` of a document, when it is a string (as written).
std::optional<std::string> models_default_as_written(const TomlDocument& doc) {
  const TomlTable* models = root_table_like(doc, "models");
  const TomlItem* item = models ? models->get("default") : nullptr;
  const TomlValue* value = item ? item->as_value() : nullptr;
  if (const std::string* s = value ? value->as_string() : nullptr) return *s;
  return std::nullopt;
}

bool grokbuild_name_listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void grokbuild_set_string_keeping_decor(TomlTable& table, std::string_view key, std::string_view value) {
  formats::toml_set_value_keeping_decor(table, key, TomlItem(TomlValue::string(std::string(value))));
}

// The projection's model table, kept as it is in the document when it is there.
void write_model_table(TomlTable& model, const GrokBuildProjection& projection) {
  const TomlItem* old = model.get(projection.name_);
  std::optional<TomlTable> old_header;
  if (old && old->is_table()) old_header = *old->as_table();
  TomlItem& stored = model.set(projection.name_, TomlItem(projection.table_));
  if (TomlTable* table = stored.as_table(); table && old_header) table->adopt_header_of(*old_header);
}

void remove_if_empty(TomlDocument& doc, std::string_view key) {
  const TomlItem* item = doc.root().get(key);
  const TomlTable* table = item ? item->as_table_like() : nullptr;
  if (table && table->empty()) doc.root().remove(key);
}

}  // namespace

GrokBuildProjection write_grokbuild_live_config(const json::value& settings, bool official) {
  if (official) return GrokBuildProjection::official();
  std::optional<std::string> text = grokbuild_settings_text(settings);
  if (!text) throw grokbuild_config_missing();
  const TomlDocument doc = parse_grokbuild_text(*text);

  std::vector<std::string> candidates;
  if (const TomlTable* model = root_table_like(doc, "model")) {
    for (const auto& entry : model->entries()) {
      if (entry.item.as_table_like()) candidates.push_back(entry.key.name);
    }
  }
  std::optional<std::string> wanted;
  if (std::optional<std::string> written = models_default_as_written(doc)) {
    std::string_view trimmed = text::trim(*written);
    if (!trimmed.empty()) wanted = std::string(trimmed);
  }

  std::string chosen;
  if (wanted && grokbuild_name_listed(candidates, *wanted)) {
    chosen = *wanted;
  } else if (candidates.empty()) {
    throw grokbuild_model_missing();
  } else if (candidates.size() == 1) {
    chosen = candidates.front();
  } else {
    std::string zh_names, en_names;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      zh_names += (k ? "、" : "") + candidates[k];
      en_names += (k ? ", " : "") + candidates[k];
    }
    throw AppError::localized(
        "provider.grokbuild.default_model.ambiguous",
        fmt::format("Grok Build 配置的 models.default 指不到模型表，而行里有多张表（{}），请在编辑器里把 models.default 设成要用的那张",
                    zh_names),
        fmt::format("models.default in this Grok Build configuration does not name a model table and there are several "
                    "({}); set models.default to the one to use in the editor",
                    en_names));
  }

  TomlTable table = formats::toml_table_normalised_copy(*root_table_like(doc, "model")->get(chosen)->as_table_like());
  validate_grokbuild_config(render_grokbuild_minimal_config(chosen, table));
  return GrokBuildProjection::model(std::move(chosen), std::move(table));
}

std::string grokbuild_required_string(const TomlTable& table, std::string_view key) {
  if (std::optional<std::string> value = formats::toml_nonblank_string(table.get(key))) return *value;
  throw AppError::localized("provider.grokbuild.field.missing", fmt::format("Grok Build 配置缺少有效的 {} 字段", key),
                            fmt::format("Grok Build configuration is missing a valid {} field", key));
}

void validate_grokbuild_config_toml(std::string_view text) {
  if (!text::trim(text).empty()) parse_grokbuild_text(text);
}

json::value read_grokbuild_live_config() {
  const std::filesystem::path path = get_grokbuild_config_dir() / "config.toml";
  std::error_code ec;
  [[maybe_unused]] const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) {
    throw AppError::localized("grokbuild.config.missing", "Grok Build 配置文件不存在",
                              "Grok Build configuration file not found");
  }
  std::optional<std::string> text = fs::read_file_if_exists(path);
  if (!text) throw AppError::io(path, std::make_error_code(std::errc::no_such_file_or_directory));
  if (!text::is_valid_utf8(*text)) throw AppError::io(path, std::make_error_code(std::errc::illegal_byte_sequence));
  validate_grokbuild_config_toml(*text);
  json::object out;
  out["config"] = *text;
  return out;
}

bool grokbuild_config_is_plain(std::string_view text) {
  try {
    const TomlDocument doc = TomlDocument::parse(text);
    return !doc.root().contains("models") && !doc.root().contains("model");
  } catch (const formats::TomlParseFailure&) {
    return false;
  }
}

void validate_grokbuild_config(std::string_view text) {
  // A TOML document's root is always a table, so there is no separate check for it.
  const TomlDocument doc = parse_grokbuild_text(text);
  const TomlTable* models = root_table_like(doc, "models");
  if (!models) {
    throw AppError::localized("provider.grokbuild.models.missing", "Grok Build 配置缺少 [models]",
                              "Grok Build configuration is missing [models]");
  }
  const std::string name = grokbuild_required_string(*models, "default");
  const TomlTable* model = root_table_like(doc, "model");
  if (!model) throw grokbuild_model_missing();
  const TomlItem* chosen_item = model->get(name);
  const TomlTable* chosen = chosen_item ? chosen_item->as_table_like() : nullptr;
  if (!chosen) {
    throw AppError::localized("provider.grokbuild.default_model.missing",
                              fmt::format("Grok Build 配置缺少 [model.\"{}\"]", name),
                              fmt::format("Grok Build configuration is missing [model.\"{}\"]", name));
  }
  for (std::string_view key : {"model", "base_url", "name"}) grokbuild_required_string(*chosen, key);
  if (!formats::toml_nonblank_string(chosen->get("api_key")) && !formats::toml_nonblank_string(chosen->get("env_key"))) {
    throw AppError::localized("provider.grokbuild.credentials.missing", "Grok Build 配置缺少有效的 api_key 或 env_key 字段",
                              "Grok Build configuration is missing a valid api_key or env_key field");
  }
  grokbuild_required_string(*chosen, "api_backend");
  const TomlItem* window = chosen->get("context_window");
  const TomlValue* window_value = window ? window->as_value() : nullptr;
  std::optional<std::int64_t> size = window_value ? window_value->as_integer() : std::nullopt;
  if (!size || *size <= 0) {
    throw AppError::localized("provider.grokbuild.context_window.invalid", "Grok Build context_window 必须是正整数",
                              "Grok Build context_window must be a positive integer");
  }
}

std::string render_grokbuild_minimal_config(std::string_view name, const TomlTable& table) {
  TomlDocument doc;
  TomlTable models = TomlTable::standard();
  models.set("default", TomlItem(TomlValue::string(std::string(name))));
  doc.root().set("models", TomlItem(std::move(models)));
  TomlTable model = TomlTable::standard();
  model.set_implicit(true);
  model.set(name, TomlItem(table));
  doc.root().set("model", TomlItem(std::move(model)));
  return doc.render();
}

std::optional<json::object> grokbuild_route_contract_value(const GrokBuildProjection& projection) {
  if (projection.is_official()) return std::nullopt;
  json::object value;
  value.emplace("table", projection.name_);
  value.emplace("toml", render_grokbuild_minimal_config(projection.name_, projection.table_));
  return value;
}

std::vector<std::string> grokbuild_projection_names(const GrokBuildProjection& projection) {
  if (projection.is_official()) return {};
  return {projection.name_};
}

GrokBuildProjection grokbuild_routed_settings(const GrokBuildProjection& settings, std::string_view proxy_url,
                                              std::string_view api_key) {
  if (settings.is_official()) {
    throw AppError::localized("provider.grokbuild.proxy.official", "Grok Build 官方账号不能经本地路由使用",
                              "The official Grok Build account cannot be used through local routing");
  }
  for (std::string_view value : {proxy_url, api_key}) {
    // a line break would end the TOML value for any reader that splits lines before parsing
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      throw AppError::invalid_input("Grok Build 路由地址和密钥不能含换行或 NUL 字符");
    }
  }
  GrokBuildProjection routed = settings;
  formats::toml_set_value_keeping_decor(routed.table_, "base_url", TomlItem(TomlValue::string(std::string(proxy_url))));
  formats::toml_set_value_keeping_decor(routed.table_, "api_key", TomlItem(TomlValue::string(std::string(api_key))));
  formats::toml_set_value_keeping_decor(routed.table_, "api_backend", TomlItem(TomlValue::string("responses")));
  return routed;
}

std::optional<std::string> grokbuild_provider_model_name(const json::value& settings) {
  try {
    GrokBuildProjection projection = write_grokbuild_live_config(settings, false);
    if (projection.is_official()) return std::nullopt;
    return projection.name_;
  } catch (const AppError&) {
  }
  std::optional<std::string> text = grokbuild_settings_text(settings);
  if (!text) return std::nullopt;
  try {
    return models_default_as_written(TomlDocument::parse(*text));
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
}

std::vector<std::string> grokbuild_known_model_names(const std::optional<std::vector<std::string>>& recorded,
                                                     const model::Provider* current) {
  if (recorded) return *recorded;
  if (!current || current->is_official()) return {};
  try {
    return grokbuild_projection_names(write_grokbuild_live_config(current->settings_config_, false));
  } catch (const AppError&) {
  }
  std::optional<std::string> text = grokbuild_settings_text(current->settings_config_);
  if (!text) return {};
  try {
    std::optional<std::string> written = models_default_as_written(TomlDocument::parse(*text));
    std::string_view trimmed = written ? text::trim(*written) : std::string_view();
    if (trimmed.empty()) return {};
    return {std::string(trimmed)};
  } catch (const formats::TomlParseFailure&) {
    return {};
  }
}

GrokBuildLivePlan grokbuild_live_plan(const GrokBuildProjection& projection, const std::vector<std::string>& known_names,
                                      std::optional<std::string_view> placeholder) {
  GrokBuildLivePlan plan{projection, known_names, std::nullopt};
  if (placeholder) plan.placeholder_ = std::string(*placeholder);
  return plan;
}

TomlTable* grokbuild_root_table(const std::filesystem::path& path, TomlDocument& doc, std::string_view key, bool create) {
  TomlItem* item = doc.root().get(key);
  if (!item) {
    if (!create) return nullptr;
    TomlTable fresh = TomlTable::standard();
    if (key == "model") fresh.set_implicit(true);
    return doc.root().set(key, TomlItem(std::move(fresh))).as_table();
  }
  if (TomlTable* table = item->as_table_like()) return table;
  throw formats::LivePatchError::shape(path_display(path), {std::string(key)}, "表");
}

void apply_grokbuild_live_plan(const GrokBuildLivePlan& plan, const std::filesystem::path& path, TomlDocument& doc) {
  const GrokBuildProjection& projection = plan.projection_;
  const bool official = projection.is_official();

  // 1. which model Grok Build uses
  if (official) {
    if (TomlTable* models = grokbuild_root_table(path, doc, "models", false)) models->remove("default");
  } else {
    grokbuild_set_string_keeping_decor(*grokbuild_root_table(path, doc, "models", true), "default", projection.name_);
  }

  // 2. the tables the program wrote before
  std::vector<std::string> removed;
  if (TomlTable* model = grokbuild_root_table(path, doc, "model", false)) {
    for (const auto& entry : model->entries()) {
      const std::string& name = entry.key.name;
      if (!official && name == projection.name_) continue;
      bool ours = grokbuild_name_listed(plan.known_names_, name);
      if (!ours && plan.placeholder_) {
        const TomlTable* table = entry.item.as_table_like();
        const TomlItem* key = table ? table->get("api_key") : nullptr;
        const TomlValue* value = key ? key->as_value() : nullptr;
        const std::string* s = value ? value->as_string() : nullptr;
        ours = s && *s == *plan.placeholder_;
      }
      if (ours) removed.push_back(name);
    }
    for (const std::string& name : removed) model->remove(name);
  }

  // 3. the session summary model follows ours unless it names a table of the user's
  std::optional<std::string> summary;
  if (TomlTable* models = grokbuild_root_table(path, doc, "models", false)) {
    summary = formats::toml_nonblank_string(models->get("session_summary"));
  }
  const bool follows = !summary || grokbuild_name_listed(plan.known_names_, *summary) || grokbuild_name_listed(removed, *summary);
  if (!official && summary && *summary == projection.name_) {
    grokbuild_set_string_keeping_decor(*grokbuild_root_table(path, doc, "models", true), "session_summary", projection.name_);
  } else if (follows) {
    if (!official) {
      grokbuild_set_string_keeping_decor(*grokbuild_root_table(path, doc, "models", true), "session_summary", projection.name_);
    } else if (TomlTable* models = grokbuild_root_table(path, doc, "models", false)) {
      models->remove("session_summary");
    }
  }

  // 4. our model table
  if (!official) write_model_table(*grokbuild_root_table(path, doc, "model", true), projection);

  // 5. nothing left
  remove_if_empty(doc, "model");
  remove_if_empty(doc, "models");
}

formats::TomlDocument parse_grokbuild_live_document(const std::filesystem::path& path, const std::optional<std::string>& text) {
  try {
    return formats::parse_toml_live_document(path, text ? std::optional<std::string_view>(*text) : std::nullopt);
  } catch (const formats::TomlPatchError& e) {
    throw formats::LivePatchError::parse(e.path(), e.line(), e.column(), e.message());
  }
}

std::string grokbuild_live_text_edit(const GrokBuildLivePlan& plan, const std::filesystem::path& path,
                                     const std::optional<std::string>& current) {
  TomlDocument doc = parse_grokbuild_live_document(path, current);
  apply_grokbuild_live_plan(plan, path, doc);
  return doc.render();
}

std::string grokbuild_config_text_edit(const std::optional<GrokBuildLivePlan>& plan,
                                       const std::optional<formats::TomlEditorDiff>& edits,
                                       const std::filesystem::path& path, const std::optional<std::string>& current) {
  TomlDocument doc = parse_grokbuild_live_document(path, current);
  if (edits && !edits->changes.empty()) {
    if (std::optional<formats::TomlEditConflict> conflict =
            formats::apply_toml_editor_changes(doc, *edits, path_display(path))) {
      throw formats::LivePatchError::edit_conflict(std::move(conflict->path), std::move(conflict->keys));
    }
  }
  if (plan) apply_grokbuild_live_plan(*plan, path, doc);
  return doc.render();
}

}  // namespace vellmar::tools
