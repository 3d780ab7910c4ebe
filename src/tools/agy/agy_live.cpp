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

}  // namespace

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
        patch.remove_if_equals.emplace_back(formats::KeyPath{std::string(member.key())},
                                            std::vector<json::value>{json::value(member.value(), {})});
      }
    }
  }
  return patch;
}

std::optional<std::string> render_agy_live_config(const std::optional<AgyGatewayProjection>& previous,
                                                  const AgyGatewayProjection& next, const std::filesystem::path& path,
                                                  const std::optional<std::string>& current) {
  if (!current && next.gateway_config_.empty() && next.ca_config_.empty()) return std::nullopt;
  return formats::patch_json_text(agy_owned_key_paths(previous, next), path, agy_live_view_text(current));
}

live::LiveFileEdit agy_live_file_edit(const std::optional<AgyGatewayProjection>& previous, AgyGatewayProjection next) {
  return {get_agy_config_path(), true,
          [previous, next = std::move(next)](const std::filesystem::path& path, const std::optional<std::string>& current) {
            return render_agy_live_config(previous, next, path, current);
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
