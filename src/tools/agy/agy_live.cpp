#include "tools/agy/agy_live.h"

#include "core/error.h"
#include "core/file_io.h"
#include "tools/agy/agy_mcp.h"

namespace vellmar::tools {

namespace {

std::optional<std::string_view> agy_live_view_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

void agy_collect_leaf_edits(const json::object* before, const json::object* after, const formats::KeyPath& at,
                            std::vector<formats::EditorEdit>& out) {
  auto visit = [&](std::string_view name) {
    const json::value* old_v = before ? before->if_contains(name) : nullptr;
    const json::value* new_v = after ? after->if_contains(name) : nullptr;
    formats::KeyPath path = at;
    path.emplace_back(name);
    if (old_v && new_v && old_v->is_object() && new_v->is_object()) {
      agy_collect_leaf_edits(old_v->if_object(), new_v->if_object(), path, out);
      return;
    }
    if (formats::json_values_equal(old_v, new_v)) return;
    formats::EditorEdit edit;
    edit.path = std::move(path);
    if (old_v) edit.before = json::value(*old_v, {});
    if (new_v) edit.after = json::value(*new_v, {});
    out.push_back(std::move(edit));
  };
  if (before) {
    for (const auto& member : *before) visit(member.key());
  }
  if (after) {
    for (const auto& member : *after) {
      if (!before || !before->contains(member.key())) visit(member.key());
    }
  }
}

}  // namespace

std::optional<json::value> agy_live_config_member(const json::value& settings) {
  const json::object* obj = settings.if_object();
  const json::value* v = obj ? obj->if_contains("liveConfig") : nullptr;
  if (!v || !v->is_object()) return std::nullopt;
  return json::value(*v, {});
}

json::value strip_agy_live_config(const json::value& settings) {
  json::value copy(settings, {});
  if (json::object* obj = copy.if_object()) obj->stable_erase("liveConfig");
  return copy;
}

AgyEditorSavePlan split_agy_editor_save(const json::value& submitted, const json::value& base,
                                        formats::ConflictPolicy policy) {
  AgyEditorSavePlan plan;
  plan.policy_ = policy;
  const json::object* obj = submitted.if_object();
  if (const json::value* live = obj ? obj->if_contains("liveConfig") : nullptr) {
    if (!live->is_object()) {
      const std::string shown = json::to_compact(*live);
      throw AppError::localized("provider.agy.editor.invalid_shape", "config.json 必须是 JSON 对象，现在是：" + shown,
                                "config.json must be a JSON object, got: " + shown);
    }
    if (std::optional<json::value> old_live = agy_live_config_member(base)) {
      agy_collect_leaf_edits(old_live->if_object(), live->if_object(), {}, plan.edits_);
    }
  }
  plan.settings_ = strip_agy_live_config(submitted);
  return plan;
}

std::filesystem::path get_agy_config_path() { return get_agy_user_config_dir() / "config.json"; }

formats::JsonPatch agy_owned_key_paths(const std::optional<AgyGatewayProjection>& previous,
                                       const AgyGatewayProjection& next) {
  formats::JsonPatch patch;
  patch.clear_matching.push_back({{}, [](std::string_view name) { return name == "gateway" || name == "models"; }});
  for (const json::object* part : {&next.gateway_config_, &next.ca_config_}) {
    for (const auto& member : *part) {
      patch.set.emplace_back(formats::KeyPath{std::string(member.key())}, json::value(member.value(), {}));
    }
  }
  if (previous) {
    for (const json::object* part : {&previous->gateway_config_, &previous->ca_config_}) {
      for (const auto& member : *part) {
        // a member the target sets is the target's now, whatever the previous provider gave it
        if (next.gateway_config_.contains(member.key()) || next.ca_config_.contains(member.key())) continue;
        patch.remove_if_equals.emplace_back(formats::KeyPath{std::string(member.key())},
                                            std::vector<json::value>{json::value(member.value(), {})});
      }
    }
  }
  return patch;
}

std::optional<std::string> render_agy_live_config(const std::optional<AgyGatewayProjection>& previous,
                                                  const AgyGatewayProjection& next, const std::filesystem::path& path,
                                                  const std::optional<std::string>& current,
                                                  const std::optional<AgyConfigEdits>& edits) {
  const bool has_edits = edits && !edits->edits_.empty();
  if (!current && next.gateway_config_.empty() && next.ca_config_.empty() && !has_edits) return std::nullopt;
  formats::JsonEditorInput input;
  if (has_edits) {
    input.edits = edits->edits_;
    input.policy = edits->policy_;
  }
  input.projection = agy_owned_key_paths(previous, next);
  return formats::apply_json_editor_save(input, path, agy_live_view_text(current));
}

live::LiveFileEdit agy_live_file_edit(const std::optional<AgyGatewayProjection>& previous, AgyGatewayProjection next,
                                      std::optional<AgyConfigEdits> edits) {
  return {get_agy_config_path(), true,
          [previous, next = std::move(next), edits = std::move(edits)](const std::filesystem::path& path,
                                                                      const std::optional<std::string>& current) {
            return render_agy_live_config(previous, next, path, current, edits);
          }};
}

live::LiveFileEdit agy_config_edits_file_edit(AgyConfigEdits edits) {
  return {get_agy_config_path(), true,
          [edits = std::move(edits)](const std::filesystem::path& path, const std::optional<std::string>& current) {
            formats::JsonEditorInput input;
            input.edits = edits.edits_;
            input.policy = edits.policy_;
            return std::optional<std::string>(formats::apply_json_editor_save(input, path, agy_live_view_text(current)));
          }};
}

bool agy_live_config_owned_key(std::string_view name) {
  return name == "gateway" || name == "models" || name == "caCertPath";
}

json::value agy_editor_live_view(const json::value& settings, const std::optional<std::string>& category,
                                 const std::function<std::optional<model::Provider>()>& current_provider) {
  json::value view(settings, {});
  if (json::object* obj = view.if_object()) obj->stable_erase("liveConfig");

  std::optional<AgyGatewayProjection> projection;
  try {
    projection = build_agy_live_settings(settings, category && *category == "official");
  } catch (const AppError&) {
    return view;  // not valid Antigravity settings: the save reports that, the view just has no live file
  }

  const std::filesystem::path path = get_agy_config_path();
  std::optional<std::string> text = fs::read_file_if_exists(path);
  formats::JsonDocument doc;
  try {
    doc = formats::parse_json_document(path, agy_live_view_text(text));
  } catch (const formats::LivePatchError& e) {
    throw e.into_app_error();
  }

  std::optional<AgyGatewayProjection> previous;
  if (std::optional<model::Provider> current = current_provider ? current_provider() : std::nullopt) {
    try {
      previous = build_agy_live_settings(current->settings_config_, is_agy_official_provider(*current));
    } catch (const AppError&) {
      previous.reset();  // a current provider that no longer projects set nothing we can recognise
    }
  }

  try {
    formats::apply_json_patch(agy_owned_key_paths(previous, *projection), path, doc.value);
  } catch (const formats::LivePatchError& e) {
    throw e.into_app_error();
  }
  if (!view.is_object()) view = json::object();
  view.get_object()["liveConfig"] = std::move(doc.value);
  return view;
}

}  // namespace vellmar::tools
