#include "tools/dsh/dsh_config.h"

#include <cstdlib>
#include <optional>

#include <spdlog/spdlog.h>

#include "model/app_type.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"
#include "live/guarded_edit.h"
#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

bool exists_by_metadata(const sfs::path& path) {
  std::error_code ec;
  sfs::file_status st = sfs::status(path, ec);
  return !ec && sfs::exists(st);
}

sfs::path identity_key(const sfs::path& path) {
  if (path.has_filename() && path.has_parent_path()) {
    std::error_code ec;
    sfs::path canonical = sfs::canonical(path.parent_path(), ec);
    if (!ec) return canonical / path.filename();
  }
  return path;
}

bool contains_path(const std::vector<sfs::path>& list, const sfs::path& path) {
  for (const sfs::path& p : list)
    if (dsh_same_path(p, path)) return true;
  return false;
}

}  // namespace

bool dsh_same_path(const sfs::path& a, const sfs::path& b) { return a.compare(b) == 0; }

sfs::path get_dsh_config_dir() {
  if (auto dir = settings::tool_dirs::get_config_dir_override(model::AppType::Dsh)) return *dir;
  if (const char* env = std::getenv("DSH_HOME"); env != nullptr && *env != '\0') return sfs::path(env);
  return paths::get_home_dir() / ".dsh";
}

sfs::path dsh_home_patch_path() { return get_dsh_config_dir() / dsh_patch_file_name; }

sfs::path dsh_profile_patch_path(std::string_view profile) {
  return get_dsh_config_dir() / "profiles" / sfs::path(std::string(profile)) / dsh_patch_file_name;
}

std::string dsh_profile_name(const sfs::path& patch_path) {
  sfs::path parent = patch_path.parent_path();
  if (parent.empty()) return "profile";
  sfs::path name = parent.filename();
  std::string text = name.string();
  if (text.empty() || text == ".." || text == "." || !text::is_valid_utf8(text)) return "profile";
  return text;
}

std::vector<sfs::path> dsh_known_profile_patches() {
  std::vector<sfs::path> kept;
  std::vector<sfs::path> keys;
  for (std::string_view name : dsh_builtin_profiles) {
    sfs::path path = dsh_profile_patch_path(name);
    bool preferred = name == "web" || name == "desktop";
    if (!preferred && !exists_by_metadata(path)) continue;
    sfs::path key = identity_key(path);
    if (contains_path(keys, key)) continue;
    keys.push_back(std::move(key));
    kept.push_back(std::move(path));
  }
  return kept;
}

sfs::path dsh_primary_profile_patch() {
  for (std::string_view name : {std::string_view("web"), std::string_view("desktop")}) {
    sfs::path path = dsh_profile_patch_path(name);
    if (exists_by_metadata(path)) return path;
  }
  for (const sfs::path& path : dsh_known_profile_patches())
    if (exists_by_metadata(path)) return path;
  return dsh_profile_patch_path("web");
}

std::vector<sfs::path> dsh_profile_patch_files() {
  sfs::path primary = dsh_primary_profile_patch();
  std::vector<sfs::path> candidates{primary};
  for (sfs::path& p : dsh_known_profile_patches()) candidates.push_back(std::move(p));
  std::vector<sfs::path> taken;
  for (const sfs::path& candidate : candidates) {
    bool is_primary = dsh_same_path(candidate, primary);
    if (!is_primary && !exists_by_metadata(candidate)) continue;
    if (contains_path(taken, candidate)) continue;
    taken.push_back(candidate);
  }
  if (taken.empty()) taken.push_back(primary);
  return taken;
}

std::string read_file_to_string(const sfs::path& path) {
  return live::read_optional_text_file(path).value_or(std::string());
}

namespace {

bool is_mcp_entry(const formats::yaml::Value& value) {
  const formats::yaml::Value* name = value.untagged().get("name");
  return name != nullptr && name->untagged().is_string() && name->untagged().text() == dsh_mcp_package_name;
}

std::string mcp_server_key(const formats::yaml::Value& entry) {
  const formats::yaml::Value* config = entry.untagged().get("config");
  if (config != nullptr) {
    const formats::yaml::Value* server = config->untagged().get("serverName");
    if (server != nullptr && server->untagged().is_string()) return "s:" + server->untagged().text();
  }
  return "d:" + formats::yaml::diagnostic_text(entry);
}

}  // namespace

std::vector<formats::yaml::Value> dsh_collect_mcp_entries() {
  std::vector<formats::yaml::Value> result;
  std::vector<std::string> seen;
  sfs::path primary = dsh_primary_profile_patch();
  for (const sfs::path& patch : dsh_profile_patch_files()) {
    std::string text = read_file_to_string(patch);
    std::vector<formats::yaml::Value> items;
    try {
      items = parse_dsh_patch_sequence(text);
    } catch (const AppError& e) {
      if (dsh_same_path(patch, primary)) throw attach_dsh_yaml_error_path(patch, e);
      spdlog::warn("[dsh_config] 跳过无法解析的 DeepSeek Harness profile {}: {}", path_display(patch), e.display());
      continue;
    }
    std::vector<const formats::yaml::Value*> walked;
    for (const formats::yaml::Value& item : items) {
      walked.push_back(&item);
      if (const formats::yaml::Value* insert = item.untagged().get("insert"); insert != nullptr && insert->untagged().is_sequence()) {
        for (const formats::yaml::Value& inner : insert->untagged().items()) walked.push_back(&inner);
      }
    }
    for (const formats::yaml::Value* value : walked) {
      if (!is_mcp_entry(*value)) continue;
      std::string key = mcp_server_key(*value);
      bool dup = false;
      for (const std::string& s : seen) dup = dup || s == key;
      if (dup) continue;
      seen.push_back(std::move(key));
      result.push_back(*value);
    }
  }
  return result;
}

}  // namespace vellmar::tools
