#include "tools/grokbuild/grokbuild_editor.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "formats/live_patch_error.h"
#include "tools/grokbuild/grokbuild_live.h"
#include "tools/grokbuild/grokbuild_mcp.h"

namespace vellmar::tools {

namespace {

bool grokbuild_excluded_name(const std::vector<std::string>& excluded, std::string_view name) {
  return std::find(excluded.begin(), excluded.end(), name) != excluded.end();
}

formats::TomlDocument grokbuild_editor_document(const json::value& settings, std::string_view side) {
  return formats::parse_editor_toml(formats::settings_config_toml_text(settings), "provider.grokbuild.editor.invalid_toml",
                                    "Grok Build", side);
}

// The model a settings value writes: its projection's, else the trimmed non-blank `models.default`.
std::optional<std::string> grokbuild_editor_model(const json::value& settings) {
  std::optional<std::string> name = grokbuild_provider_model_name(settings);
  if (!name) return std::nullopt;
  std::string_view trimmed = text::trim(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void grokbuild_add_owned_model(std::vector<formats::TomlKeyPath>& paths, const std::optional<std::string>& name) {
  if (!name) return;
  formats::TomlKeyPath path{"model", *name};
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
}

}  // namespace

std::vector<formats::TomlEntry> grokbuild_owned_entries(const formats::TomlDocument& doc,
                                                        const std::vector<formats::TomlKeyPath>& paths) {
  std::vector<formats::TomlEntry> entries;
  for (const formats::TomlKeyPath& path : paths) {
    if (const formats::TomlItem* item = formats::toml_get_at_path(doc, path)) entries.push_back({path, *item});
  }
  return entries;
}

GrokBuildEditorSave save_grokbuild_editor(const std::optional<json::value>& edited, const json::value& stored,
                                          const json::value& base, bool official, formats::ConflictPolicy policy) {
  const formats::TomlDocument stored_doc = grokbuild_editor_document(stored, "stored");
  const formats::TomlDocument base_doc = grokbuild_editor_document(base, "base");

  const GrokBuildProjection stored_record = write_grokbuild_live_config(stored, official);
  std::optional<GrokBuildProjection> base_record;
  try {
    base_record = write_grokbuild_live_config(base, official);
  } catch (const AppError&) {
  }

  std::vector<formats::TomlKeyPath> owned{{"models", "default"}};
  if (!stored_record.is_official()) grokbuild_add_owned_model(owned, stored_record.name_);
  if (base_record && !base_record->is_official()) grokbuild_add_owned_model(owned, base_record->name_);

  GrokBuildEditorSave save;
  save.edits_ = formats::build_toml_editor_diff(grokbuild_owned_entries(base_doc, owned),
                                                grokbuild_owned_entries(stored_doc, owned), policy);

  const json::value edited_settings = edited ? *edited : json::value(json::object());
  std::string text;
  if (official) {
    text = formats::settings_config_toml_text(edited_settings);
  } else {
    formats::TomlDocument doc = grokbuild_editor_document(edited_settings, "edited");
    std::vector<std::string> previous;
    if (std::optional<std::string> own = grokbuild_editor_model(edited_settings)) previous.push_back(std::move(*own));
    try {
      apply_grokbuild_live_plan(grokbuild_live_plan(stored_record, previous, std::nullopt), "config.toml", doc);
    } catch (const formats::LivePatchError& e) {
      throw e.into_app_error();
    }
    text = doc.render();
  }
  save.settings_ = stored.is_object() ? stored : json::value(json::object());
  save.settings_.get_object().insert_or_assign("config", text);
  return save;
}

std::vector<formats::TomlEntry> grokbuild_user_entries(const formats::TomlDocument& doc,
                                                       const std::vector<std::string>& excluded) {
  std::vector<formats::TomlEntry> entries;
  for (const auto& root_entry : doc.root().entries()) {
    const std::string& key = root_entry.key.name;
    const formats::TomlTable* table = root_entry.item.as_table_like();
    if (!table) {
      entries.push_back({{key}, root_entry.item});
      continue;
    }
    for (const auto& child : table->entries()) {
      const std::string& name = child.key.name;
      if (key == "model" && grokbuild_excluded_name(excluded, name)) continue;
      if (key == "models" && name == "default") continue;
      entries.push_back({{key, name}, child.item});
    }
  }
  return entries;
}

std::vector<GrokBuildProviderOnlyEntry> grokbuild_provider_only_entries(std::string_view provider_text,
                                                                        const formats::TomlDocument& merged,
                                                                        const std::vector<std::string>& excluded) {
  std::optional<formats::TomlDocument> own;
  try {
    own = formats::TomlDocument::parse(provider_text);
  } catch (const formats::TomlParseFailure&) {
    return {};
  }
  return formats::entries_differing_from_document(grokbuild_user_entries(*own, excluded), merged);
}

GrokBuildEditorView grokbuild_editor_view(const json::value& settings, const std::optional<std::string>& category,
                                          const std::function<std::vector<std::string>()>& known_names) {
  const bool official = category && *category == "official";
  std::optional<GrokBuildProjection> projection;
  try {
    projection = write_grokbuild_live_config(settings, official);
  } catch (const AppError&) {
    return {settings, {}};
  }

  const std::filesystem::path path = get_grokbuild_config_path();
  std::optional<std::string> live_text = fs::read_file_if_exists(path);
  formats::TomlDocument merged;
  try {
    merged = parse_grokbuild_live_document(path, live_text);
  } catch (const formats::LivePatchError& e) {
    throw e.into_app_error();
  }
  std::vector<std::string> names = known_names ? known_names() : std::vector<std::string>{};
  try {
    apply_grokbuild_live_plan(grokbuild_live_plan(*projection, names, grokbuild_proxy_placeholder), path, merged);
  } catch (const formats::LivePatchError& e) {
    throw e.into_app_error();
  }

  GrokBuildEditorView view;
  view.settings_ = settings.is_object() ? settings : json::value(json::object());
  view.settings_.get_object().insert_or_assign("config", merged.render());

  std::vector<std::string> excluded;
  if (std::optional<std::string> own = grokbuild_provider_model_name(settings)) excluded.push_back(std::move(*own));
  if (!projection->is_official()) excluded.push_back(projection->name_);
  view.provider_only_ = grokbuild_provider_only_entries(formats::settings_config_toml_text(settings), merged, excluded);
  return view;
}

void strip_grokbuild_mcp_servers(json::value& settings) {
  json::object* obj = settings.if_object();
  json::value* config = obj ? obj->if_contains("config") : nullptr;
  if (!config || !config->is_string()) return;
  const std::string_view text = config->get_string();
  if (text.find("mcp") == std::string_view::npos) return;

  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure& f) {
    throw AppError::message(fmt::format("Invalid Grok Build config.toml: {}", f.error().display()));
  }
  bool changed = doc.root().remove("mcp_servers");
  if (formats::TomlItem* mcp = doc.root().get("mcp")) {
    if (formats::TomlTable* table = mcp->as_table_like()) {
      if (table->remove("servers")) changed = true;
      if (table->empty()) changed = doc.root().remove("mcp") || changed;
    }
  }
  if (changed) *config = doc.render();
}

}  // namespace vellmar::tools
