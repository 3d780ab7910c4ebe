#include "live/guarded_text_edit.h"

#include "core/error.h"

namespace vellmar::live {

std::string render_guarded_json_edit(const GuardedJsonEdit& edit, const std::filesystem::path& path,
                                     std::optional<std::string_view> text) {
  formats::JsonDocument doc = formats::parse_json_document(path, text);
  auto applicable = formats::select_editor_edits(edit.policy, path, edit.guards, doc.value);
  formats::apply_json_patch(formats::editor_edits_to_patch(applicable), path, doc.value);
  if (edit.patch) formats::apply_json_patch(*edit.patch, path, doc.value);
  return formats::render_json_document(path, doc);
}

std::string render_gemini_guarded_settings_edit(const GeminiGuardedSettingsEdit& edit,
                                                const std::filesystem::path& path,
                                                std::optional<std::string_view> text) {
  formats::JsonDocument doc = formats::parse_json_document(path, text);
  if (edit.guards && !edit.guards->empty()) {
    std::vector<formats::EditorEdit> applicable;
    std::vector<std::string> conflicts;
    for (const formats::EditorEdit& guard : *edit.guards) {
      std::optional<json::value> current;
      if (const json::value* live = formats::json_value_at_path(doc.value, guard.path))
        current = formats::strip_protected_paths(guard.path, *live);
      const json::value* cur = current ? &*current : nullptr;
      if (auto conflict = formats::editor_edit_conflict(guard, cur)) {
        conflicts.push_back(std::move(*conflict));
        if (edit.policy == formats::ConflictPolicy::KeepTheirs) continue;
      }
      applicable.push_back(guard);
    }
    if (edit.policy == formats::ConflictPolicy::Refuse && !conflicts.empty())
      throw formats::LivePatchError::edit_conflict(path_display(path), std::move(conflicts));

    std::vector<std::pair<formats::KeyPath, json::value>> kept;
    for (const formats::KeyPath& p : formats::gemini_protected_paths())
      if (const json::value* v = formats::json_value_at_path(doc.value, p)) kept.emplace_back(p, *v);
    formats::apply_json_patch(formats::editor_edits_to_patch(applicable), path, doc.value);
    for (const auto& [p, v] : kept) {
      // Written back through objects only; a path that now runs through another kind of value stays as it is.
      json::value* cur = &doc.value;
      bool blocked = false;
      for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (!cur->is_object()) {
          blocked = true;
          break;
        }
        auto& obj = cur->get_object();
        auto it = obj.find(p[i]);
        if (it == obj.end()) it = obj.emplace(p[i], json::object()).first;
        cur = &it->value();
      }
      if (blocked || !cur->is_object()) continue;
      cur->get_object().insert_or_assign(p.back(), v);
    }
  }
  if (edit.patch) formats::apply_json_patch(*edit.patch, path, doc.value);
  return formats::render_json_document(path, doc);
}

std::string render_guarded_env_edit(const GuardedEnvEdit& edit, const std::filesystem::path& path,
                                    std::optional<std::string_view> text) {
  std::string current_text = text ? std::string(*text) : std::string();
  bool have_text = text.has_value();
  if (edit.guards && !edit.guards->empty()) {
    if (text) formats::check_live_text_utf8(path_display(path), *text);
    auto vars = formats::parse_env_text(current_text);
    formats::EnvLivePatch guard_patch;
    std::vector<std::string> conflicts;
    for (const EnvEditGuard& guard : *edit.guards) {
      std::optional<std::string> current;
      for (const auto& [k, v] : vars)
        if (k == guard.key) current = v;
      bool holds = current == guard.base || current == guard.target;
      if (!holds) {
        conflicts.push_back(".env " + guard.key);
        if (edit.policy == formats::ConflictPolicy::KeepTheirs) continue;
      }
      if (guard.target) guard_patch.set.emplace_back(guard.key, *guard.target);
      else guard_patch.remove.push_back(guard.key);
    }
    if (edit.policy == formats::ConflictPolicy::Refuse && !conflicts.empty())
      throw formats::LivePatchError::edit_conflict(path_display(path), std::move(conflicts));
    current_text = formats::render_env_live_edit(guard_patch, path, have_text ? std::optional<std::string_view>(current_text)
                                                                     : std::nullopt);
    have_text = true;
  }
  if (edit.patch)
    return formats::render_env_live_edit(*edit.patch, path,
                                have_text ? std::optional<std::string_view>(current_text) : std::nullopt);
  return current_text;
}

}  // namespace vellmar::live
