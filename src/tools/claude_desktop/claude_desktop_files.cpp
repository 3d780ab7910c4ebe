#include "tools/claude_desktop/claude_desktop_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "formats/live_patch_error.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view desktop_config_name = "claude_desktop_config.json";

// The five keys an older gateway write left in the gateway config, at the top or under "enterpriseConfig".
const std::vector<std::string>& claude_desktop_legacy_gateway_keys() {
  static const std::vector<std::string> keys = {"disableDeploymentModeChooser", "inferenceGatewayApiKey",
                                                "inferenceGatewayAuthScheme", "inferenceGatewayBaseUrl",
                                                "inferenceProvider"};
  return keys;
}

bool listed(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool is_desktop_dir_name(std::string_view name, bool three_p) {
  if (name.size() <= 5 || !text::starts_with(name, "Claude")) return false;
  return (name.find("-3p") != std::string_view::npos) == three_p;
}

live::LiveFileEdit json_file_edit(sfs::path path, formats::JsonPatch patch, bool drop_empty_enterprise_config) {
  live::LiveFileEdit edit;
  edit.path_ = std::move(path);
  edit.private_ = true;
  edit.edit_ = [patch = std::move(patch), drop_empty_enterprise_config](
                   const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    if (drop_empty_enterprise_config) return formats::patch_json_text_drop_empty_enterprise_config(patch, file, current);
    return formats::patch_json_text(patch, file, current);
  };
  return edit;
}

live::LiveFileEdit library_meta_edit(sfs::path path, bool apply) {
  live::LiveFileEdit edit;
  edit.path_ = std::move(path);
  edit.private_ = true;
  edit.edit_ = [apply](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    return edit_config_library_meta(apply, file, current);
  };
  return edit;
}

bool is_profile_entry(const json::value& entry) {
  const json::object* obj = entry.if_object();
  if (!obj) return false;
  const json::value* id = obj->if_contains("id");
  return id && id->is_string() && std::string_view(id->get_string()) == claude_desktop_profile_id;
}

}  // namespace

std::optional<sfs::path> find_claude_data_dir(const sfs::path& base, bool three_p) {
  const sfs::path candidate = base / (three_p ? "Claude-3p" : "Claude");
  std::error_code ec;
  if (sfs::symlink_status(candidate, ec).type() != sfs::file_type::not_found && !ec) return candidate;

  std::vector<sfs::path> found;
  sfs::directory_iterator it(base, ec);
  if (ec) return std::nullopt;
  for (const sfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    const std::string name = it->path().filename().string();
    if (text::to_valid_utf8(name) != name) continue;
    if (is_desktop_dir_name(name, three_p)) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}

ClaudeDesktopPaths claude_desktop_paths() {
  const sfs::path home = paths::get_home_dir();
  sfs::path base;
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
    base = local;
  } else {
    base = home / "AppData" / "Local";
  }
  const sfs::path claude_dir = find_claude_data_dir(base, false).value_or(base / "Claude");
  const sfs::path claude_3p_dir = find_claude_data_dir(base, true).value_or(base / "Claude-3p");
  ClaudeDesktopPaths out;
  out.main_config_ = claude_dir / desktop_config_name;
  out.config_3p_ = claude_3p_dir / desktop_config_name;
  out.config_library_dir_ = claude_3p_dir / "configLibrary";
  out.profile_file_ = out.config_library_dir_ / (std::string(claude_desktop_profile_id) + ".json");
  out.library_meta_file_ = out.config_library_dir_ / "_meta.json";
  out.app_data_dir_ = home / ".vellmar";
  return out;
}

const std::vector<std::string>& claude_desktop_profile_owned_keys() {
  static const std::vector<std::string> keys = {"inferenceProvider",          "inferenceGatewayBaseUrl",
                                                "inferenceGatewayApiKey",     "inferenceGatewayAuthScheme",
                                                "inferenceModels",            "modelDiscoveryEnabled"};
  return keys;
}

const std::vector<std::string>& claude_desktop_chooser_keys() {
  static const std::vector<std::string> keys = {"disableDeploymentModeChooser", "coworkEgressAllowedHosts"};
  return keys;
}

json::value build_claude_desktop_gateway_config(std::string_view base_url, std::string_view api_key,
                                                const std::optional<std::vector<ClaudeDesktopInferenceModel>>& models) {
  json::object out;
  out["coworkEgressAllowedHosts"] = json::array{"*"};
  out["disableDeploymentModeChooser"] = true;
  out["inferenceGatewayApiKey"] = api_key;
  out["inferenceGatewayAuthScheme"] = "bearer";
  out["inferenceGatewayBaseUrl"] = base_url;
  out["inferenceProvider"] = "gateway";
  if (models) {
    json::array list;
    for (const ClaudeDesktopInferenceModel& m : *models) {
      if (!m.label_ && !m.supports1m_) {
        list.emplace_back(m.name_);
        continue;
      }
      json::object entry;
      entry["name"] = m.name_;
      if (m.label_) entry["labelOverride"] = *m.label_;
      if (m.supports1m_) {
        entry["supports1m"] = true;
        entry["prefer1m"] = true;
      }
      list.emplace_back(std::move(entry));
    }
    out["inferenceModels"] = std::move(list);
  }
  return out;
}

formats::JsonPatch deployment_mode_patch(std::string_view mode) {
  formats::JsonPatch patch;
  patch.set.push_back({{"deploymentMode"}, json::value(mode)});
  return patch;
}

std::string edit_config_library_meta(bool apply, const sfs::path& path, const std::optional<std::string>& current) {
  formats::JsonDocument doc = current ? formats::parse_json_document(path, std::string_view(*current))
                                      : formats::default_json_layout();
  json::object& root = doc.value.as_object();
  json::value* entries = root.if_contains("entries");
  if (entries && !entries->is_array()) {
    throw formats::LivePatchError::shape(path_display(path), {"entries"}, "数组");
  }
  if (apply) {
    if (!entries) entries = &(root["entries"] = json::array());
    json::array& list = entries->as_array();
    auto it = std::find_if(list.begin(), list.end(), is_profile_entry);
    if (it != list.end()) {
      it->as_object()["name"] = claude_desktop_profile_name;
    } else {
      json::object entry;
      entry["id"] = claude_desktop_profile_id;
      entry["name"] = claude_desktop_profile_name;
      list.emplace_back(std::move(entry));
    }
    root["appliedId"] = claude_desktop_profile_id;
  } else {
    std::optional<std::string> fallback;
    if (entries) {
      json::array& list = entries->as_array();
      json::array kept;
      for (json::value& entry : list) {
        if (!is_profile_entry(entry)) kept.emplace_back(std::move(entry));
      }
      list = std::move(kept);
      for (const json::value& entry : list) {
        const json::object* obj = entry.if_object();
        const json::value* id = obj ? obj->if_contains("id") : nullptr;
        if (id && id->is_string()) {
          fallback = std::string(id->get_string());
          break;
        }
      }
    }
    const json::value* applied = root.if_contains("appliedId");
    if (applied && applied->is_string() && std::string_view(applied->get_string()) == claude_desktop_profile_id) {
      if (fallback) {
        root["appliedId"] = *fallback;
      } else {
        root.stable_erase("appliedId");
      }
    }
  }
  return formats::render_json_document(path, doc);
}

std::vector<live::LiveFileEdit> claude_desktop_direct_edits(const ClaudeDesktopPaths& paths,
                                                            const std::optional<json::value>& settings,
                                                            bool profile_exists) {
  const std::vector<std::string>& owned = claude_desktop_profile_owned_keys();
  const std::vector<std::string>& chooser = claude_desktop_chooser_keys();
  std::vector<live::LiveFileEdit> edits;

  if (settings) {
    const json::object* members = settings->if_object();
    if (!members) {
      throw AppError::localized("claude_desktop.direct.settings_not_object", "Claude Desktop 直连配置必须是 JSON 对象",
                                "Claude Desktop direct settings must be a JSON object");
    }
    formats::JsonPatch gateway = deployment_mode_patch("3p");
    formats::JsonPatch profile;
    profile.clear_matching.push_back({{}, [&owned](std::string_view k) { return listed(owned, k); }});
    for (const auto& member : *members) {
      const std::string key(member.key());
      if (listed(chooser, key)) {
        gateway.set.push_back({{key}, member.value()});
      } else if (listed(owned, key)) {
        profile.set.push_back({{key}, member.value()});
      } else {
        throw AppError::localized("claude_desktop.direct.unowned_key",
                                  fmt::format("Claude Desktop 直连配置含有程序不管理的键：{}", key),
                                  fmt::format("Claude Desktop direct settings hold a key the program does not manage: {}", key));
      }
    }
    edits.push_back(json_file_edit(paths.main_config_, deployment_mode_patch("3p"), false));
    edits.push_back(json_file_edit(paths.config_3p_, std::move(gateway), false));
    edits.push_back(json_file_edit(paths.profile_file_, std::move(profile), false));
    edits.push_back(library_meta_edit(paths.library_meta_file_, true));
    return edits;
  }

  formats::JsonPatch gateway = deployment_mode_patch("1p");
  for (const std::string& key : chooser) gateway.remove.push_back({key});
  for (const std::string& key : claude_desktop_legacy_gateway_keys()) {
    if (!listed(chooser, key)) gateway.remove.push_back({key});
    gateway.remove.push_back({"enterpriseConfig", key});
  }
  edits.push_back(json_file_edit(paths.main_config_, deployment_mode_patch("1p"), false));
  edits.push_back(json_file_edit(paths.config_3p_, std::move(gateway), true));
  edits.push_back(library_meta_edit(paths.library_meta_file_, false));
  if (profile_exists) {
    formats::JsonPatch profile;
    for (const std::string& key : owned) profile.remove.push_back({key});
    edits.push_back(json_file_edit(paths.profile_file_, std::move(profile), false));
  }
  return edits;
}

}  // namespace vellmar::tools
