#include "tools/opencode/omo_config.h"

#include <exception>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "live/file_lock.h"
#include "tools/opencode/opencode_config.h"
#include "tools/opencode/opencode_dirs.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view omo_cfg_section = "[opencode]";

// Held for a whole write or disable.
live::FileOpsLock& omo_cfg_config_lock() {
  static live::FileOpsLock lock;
  return lock;
}
// Held around one file's read-back and change, and around one restore.
live::FileOpsLock& omo_cfg_file_lock() {
  static live::FileOpsLock lock;
  return lock;
}

bool omo_cfg_exists(const sfs::path& path) {
  std::error_code ec;
  bool found = sfs::exists(path, ec);
  if (ec) throw AppError::io(path, ec);
  return found;
}

void omo_cfg_create_dir(const sfs::path& dir) {
  std::error_code ec;
  sfs::create_directories(dir, ec);
  if (ec) throw AppError::io(dir, ec);
}

sfs::path omo_cfg_opencode_dir() {
  sfs::path config = get_opencode_config_path();
  if (!config.has_parent_path()) throw AppError::config("OpenCode config path has no parent directory");
  return config.parent_path();
}

// A package text of one of the OMO families: the name itself or the name followed by "@...".
bool omo_cfg_names(std::string_view text, std::string_view name) {
  return text == name || (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '@');
}
bool omo_cfg_family(std::string_view text) {
  return omo_cfg_names(text, "oh-my-openagent") || omo_cfg_names(text, "oh-my-opencode") ||
         omo_cfg_names(text, "oh-my-opencode-slim");
}

}  // namespace

std::vector<sfs::path> omo_home_dirs(const sfs::path& home, const sfs::path& /*opencode_dir*/) { return {home}; }

SharedOmoDocument load_shared_omo_document(const sfs::path& path) {
  std::optional<std::string> text = fs::read_file_if_exists(path);
  if (!text) throw AppError::io(path, std::make_error_code(std::errc::no_such_file_or_directory));
  SharedOmoDocument shared{path, formats::jsonc_parse_document(*text, formats::JsoncRoot::Object)};
  if (formats::jsonc_count_top_level_key(shared.document, omo_cfg_section) >= 2)
    throw AppError::config("OMO config contains duplicate [opencode] sections");
  return shared;
}

std::optional<sfs::path> find_shared_omo_file(const OmoVariant& variant, std::span<const sfs::path> homes) {
  if (variant.category != "omo") return std::nullopt;
  for (const sfs::path& home : homes) {
    for (std::string_view name : {"omo.jsonc", "omo.json"}) {
      sfs::path candidate = home / ".omo" / name;
      if (!omo_cfg_exists(candidate)) continue;
      load_shared_omo_document(candidate);
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<OmoConfigLocation> locate_omo_config(const OmoVariant& variant, std::span<const sfs::path> homes,
                                                   const sfs::path& opencode_dir) {
  if (std::optional<sfs::path> shared = find_shared_omo_file(variant, homes))
    return OmoConfigLocation{OmoConfigLocation::Kind::SharedSection, *shared};
  for (std::string_view name : variant.file_names) {
    if (name.empty()) continue;
    sfs::path candidate = opencode_dir / name;
    std::error_code ec;
    sfs::file_status status = sfs::status(candidate, ec);
    if (!ec && sfs::exists(status))
      return OmoConfigLocation{OmoConfigLocation::Kind::VariantFile, candidate};
  }
  return std::nullopt;
}

json::object omo_config_object(const OmoVariant& variant, const std::optional<OmoProviderParts>& parts) {
  json::object out;
  if (!parts) return out;
  if (parts->other_fields && parts->other_fields->is_object())
    for (const auto& member : parts->other_fields->get_object()) out[member.key()] = member.value();
  if (parts->agents) out["agents"] = *parts->agents;
  if (variant.has_categories && parts->categories) out["categories"] = *parts->categories;
  return out;
}

std::string save_shared_omo_document(const SharedOmoDocument& shared) {
  return live::with_file_ops_lock(omo_cfg_file_lock(), [&] {
    std::string text = formats::serialize_jsonc_checked(shared.document);
    std::optional<std::string> on_disk = fs::read_file_if_exists(shared.path);
    if (!on_disk) throw AppError::io(shared.path, std::make_error_code(std::errc::no_such_file_or_directory));
    if (*on_disk != shared.document.text)
      throw AppError::config("OMO config changed on disk. Please reload and try again.");
    if (text != *on_disk) fs::atomic_write(shared.path, text);
    return text;
  });
}

void restore_omo_file(const OmoFileSnapshot& snapshot) {
  live::with_file_ops_lock(omo_cfg_file_lock(), [&] {
    if (fs::read_file_if_exists(snapshot.path) != snapshot.written)
      throw AppError::config("Config changed after ZQ Varnel wrote it; refusing to roll back " +
                             snapshot.path.string());
    if (snapshot.previous)
      fs::atomic_write(snapshot.path, *snapshot.previous);
    else
      fs::remove_file_if_exists(snapshot.path);
  });
}

void write_omo_config(const OmoVariant& variant, const std::optional<OmoProviderParts>& parts) {
  live::with_file_ops_lock(omo_cfg_config_lock(), [&] {
    const sfs::path opencode_dir = omo_cfg_opencode_dir();
    const std::vector<sfs::path> homes = omo_home_dirs(paths::get_home_dir(), opencode_dir);
    const json::object object = omo_config_object(variant, parts);
    OmoConfigLocation location = locate_omo_config(variant, homes, opencode_dir).value_or(
        OmoConfigLocation{OmoConfigLocation::Kind::VariantFile, opencode_dir / variant.default_file_name});
    omo_cfg_create_dir(location.path.parent_path());

    OmoFileSnapshot snapshot{location.path, std::nullopt, std::nullopt};
    if (location.kind == OmoConfigLocation::Kind::SharedSection) {
      SharedOmoDocument shared = load_shared_omo_document(location.path);
      json::value root = shared.document.current;
      const json::value* section = root.as_object().if_contains(omo_cfg_section);
      if (section && !section->is_object())
        throw AppError::config("OMO [opencode] section must be an object: " + location.path.string());
      root.as_object()[omo_cfg_section] = object;
      if (formats::jsonc_set_value(shared.document, root)) {
        snapshot.previous = shared.document.text;
        snapshot.written = save_shared_omo_document(shared);
      }
    } else {
      live::with_file_ops_lock(omo_cfg_file_lock(), [&] {
        snapshot.previous = fs::read_file_if_exists(location.path);
        omo_cfg_create_dir(location.path.parent_path());
        std::string text = json::to_pretty(json::sort_keys(json::value(object)));
        fs::atomic_write(location.path, text);
        snapshot.written = std::move(text);
      });
    }

    try {
      opencode_add_omo_plugin(variant.plugin_package);
    } catch (...) {
      if (snapshot.written) {
        try {
          restore_omo_file(snapshot);
        } catch (const AppError& e) {
          spdlog::warn("Failed to roll back {} config after plugin sync error: {}", variant.label, e.display());
        }
      }
      throw;
    }
    if (snapshot.written) spdlog::info("{} config written to {}", variant.label, location.path.string());
  });
}

void disable_current_omo_config(const OmoVariant& variant) {
  live::with_file_ops_lock(omo_cfg_config_lock(), [&] {
    const sfs::path opencode_dir = omo_cfg_opencode_dir();
    const std::vector<sfs::path> homes = omo_home_dirs(paths::get_home_dir(), opencode_dir);
    std::optional<sfs::path> shared_path = find_shared_omo_file(variant, homes);
    std::vector<sfs::path> variant_files;
    for (std::string_view name : variant.file_names) {
      if (name.empty()) continue;
      if (omo_cfg_exists(opencode_dir / name)) variant_files.push_back(opencode_dir / name);
    }

    std::vector<OmoFileSnapshot> snapshots;
    try {
      if (shared_path) {
        SharedOmoDocument shared = load_shared_omo_document(*shared_path);
        json::value root = shared.document.current;
        root.as_object().stable_erase(omo_cfg_section);
        if (formats::jsonc_set_value(shared.document, root)) {
          std::string previous = shared.document.text;
          std::string written = save_shared_omo_document(shared);
          snapshots.push_back({*shared_path, std::move(previous), std::move(written)});
        }
      }
      for (const sfs::path& file : variant_files) {
        live::with_file_ops_lock(omo_cfg_file_lock(), [&] {
          std::optional<std::string> previous = fs::read_file_if_exists(file);
          if (!previous) return;
          std::error_code ec;
          if (!sfs::remove(file, ec) && ec) throw AppError::io(file, ec);
          snapshots.push_back({file, std::move(previous), std::nullopt});
        });
      }
      opencode_remove_omo_plugins(variant.plugin_names);
    } catch (...) {
      for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
        try {
          restore_omo_file(*it);
        } catch (const AppError& e) {
          spdlog::warn("Failed to roll back OMO disable change at {}: {}", it->path.string(), e.display());
        }
      }
      throw;
    }
    if (!snapshots.empty()) {
      std::string paths_text;
      for (const OmoFileSnapshot& s : snapshots) paths_text += (paths_text.empty() ? "" : ", ") + s.path.string();
      spdlog::info("{} config files updated or deleted: {}", variant.label, paths_text);
    }
  });
}

void opencode_add_omo_plugin(std::string_view package_in) {
  std::string package(package_in);
  if (omo_cfg_names(package, "oh-my-opencode")) package = "oh-my-openagent" + package.substr(14);
  live::with_file_ops_lock(opencode_config_lock(), [&] {
    OpenCodeConfigDocument doc = opencode_read_config(get_opencode_config_path());
    json::value root = doc.document.current;
    json::object& obj = root.as_object();
    json::value* list = obj.if_contains("plugin");
    if (list && list->is_array()) {
      const bool family = omo_cfg_family(package);
      json::array kept;
      bool present = false;
      for (const json::value& entry : list->get_array()) {
        if (entry.is_string()) {
          std::string_view text = entry.get_string();
          if (text == package) {
            if (present) continue;
            present = true;
          } else if (family && omo_cfg_family(text)) {
            continue;
          }
        }
        kept.push_back(entry);
      }
      if (!present) kept.push_back(json::value(package));
      *list = std::move(kept);
    } else {
      obj["plugin"] = json::array{json::value(package)};
    }
    if (formats::jsonc_set_value(doc.document, root)) opencode_write_config(doc);
  });
}

bool opencode_remove_omo_plugins(std::span<const std::string_view> names) {
  return live::with_file_ops_lock(opencode_config_lock(), [&] {
    OpenCodeConfigDocument doc = opencode_read_config(get_opencode_config_path());
    json::value root = doc.document.current;
    json::object& obj = root.as_object();
    json::value* list = obj.if_contains("plugin");
    if (!list || !list->is_array()) return false;
    json::array kept;
    for (const json::value& entry : list->get_array()) {
      bool named = false;
      if (entry.is_string())
        for (std::string_view name : names) named = named || (!name.empty() && omo_cfg_names(entry.get_string(), name));
      if (!named) kept.push_back(entry);
    }
    const bool had_entries = !list->get_array().empty();
    if (had_entries && kept.empty())
      obj.stable_erase("plugin");
    else
      *list = std::move(kept);
    if (!formats::jsonc_set_value(doc.document, root)) return false;
    opencode_write_config(doc);
    return true;
  });
}

}  // namespace vellmar::tools
