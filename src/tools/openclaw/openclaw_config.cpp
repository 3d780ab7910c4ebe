#include "tools/openclaw/openclaw_config.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "formats/json_patch.h"
#include "formats/jsonc_document.h"
#include "live/guarded_edit.h"
#include "settings/settings_store.h"
#include "settings/tool_dirs.h"

namespace vellmar::tools {

VELLMAR_RECORD_DEF(OpenClawHealthWarning, "OpenClawHealthWarning",
                   field<&OpenClawHealthWarning::code_>("code"),
                   field<&OpenClawHealthWarning::message_>("message"),
                   field<&OpenClawHealthWarning::path_>("path"))

VELLMAR_RECORD_DEF(OpenClawWriteOutcome, "OpenClawWriteOutcome",
                   field<&OpenClawWriteOutcome::backup_path_>("backupPath"),
                   field<&OpenClawWriteOutcome::warnings_>("warnings").defaulted().omit_if_empty())

namespace sfs = std::filesystem;

namespace {

// API keys live in the file: new files and copies are the owner's only.
constexpr mode_t OPENCLAW_FILE_MODE = 0600;

std::string openclaw_local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

bool openclaw_name_taken(const sfs::path& p) {
  std::error_code ec;
  sfs::file_status st = sfs::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return true;
  return sfs::exists(st);
}

void openclaw_prune_backups(const sfs::path& dir) {
  struct Entry {
    sfs::path path;
    sfs::file_time_type modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  sfs::directory_iterator it(dir, ec);
  if (ec) throw AppError::io(dir, ec);
  for (sfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw AppError::io(dir, ec);
    std::string ext = it->path().extension().string();
    if (ext != ".json" && ext != ".json5") continue;
    std::error_code time_ec;
    sfs::file_time_type modified = sfs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    entries.push_back({it->path(), modified});
  }
  std::size_t keep = settings::backup_retain_count();
  if (entries.size() <= keep) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  for (std::size_t i = 0; i + keep < entries.size(); ++i) {
    std::error_code rm_ec;
    sfs::remove(entries[i].path, rm_ec);
    if (rm_ec)
      spdlog::warn("[OpenClawConfig] Failed to remove old OpenClaw config backup {}: {}", entries[i].path.string(),
                   rm_ec.message());
  }
}

std::string openclaw_backup(const std::string& text) {
  sfs::path dir = openclaw_config_backup_dir();
  fs::create_parent_dirs(dir, OPENCLAW_FILE_MODE);
  std::string stamp = openclaw_local_timestamp();
  sfs::path target = dir / ("openclaw_" + stamp + ".json5");
  for (unsigned n = 1; openclaw_name_taken(target); ++n) target = dir / fmt::format("openclaw_{}_{}.json5", stamp, n);
  fs::atomic_write(target, text, OPENCLAW_FILE_MODE);
  openclaw_prune_backups(dir);
  return target.string();
}

bool openclaw_is_identifier(std::string_view key) {
  if (key.empty()) return false;
  auto ident_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '$' || c == '_'; };
  if (!ident_start(key[0])) return false;
  return std::all_of(key.begin() + 1, key.end(),
                     [&](char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)); });
}

// The text of the last line of `text` after its last line break ("" when it has none).
std::string openclaw_after_last_break(std::string_view text) {
  std::size_t nl = text.rfind('\n');
  return nl == std::string_view::npos ? std::string() : std::string(text.substr(nl + 1));
}

json::value openclaw_parse_plain(std::string_view text, std::string_view what) {
  try {
    return formats::json5_parse(text);
  } catch (const formats::Json5Error& e) {
    throw AppError::config(fmt::format("{}: {}", what, e.display()));
  }
}

}  // namespace

sfs::path get_openclaw_dir() { return settings::tool_dirs::config_dir(model::AppType::OpenClaw); }

sfs::path get_openclaw_config_path() { return get_openclaw_dir() / "openclaw.json"; }

sfs::path openclaw_config_backup_dir() { return paths::get_app_config_dir() / "backups" / "openclaw"; }

live::FileOpsLock& openclaw_config_lock() {
  static live::FileOpsLock lock;
  return lock;
}

json::value read_openclaw_config() {
  std::optional<std::string> text = live::read_optional_text_file(get_openclaw_config_path());
  if (!text) {
    json::object models;
    models["mode"] = "merge";
    models["providers"] = json::object();
    json::object root;
    root["models"] = std::move(models);
    return root;
  }
  return openclaw_parse_plain(*text, "Failed to parse OpenClaw config as JSON5");
}

OpenClawWriteOutcome write_openclaw_section(std::string_view key, const json::value& value) {
  sfs::path path = get_openclaw_config_path();
  std::optional<std::string> base = live::read_optional_text_file(path);

  formats::JsoncTree tree;
  try {
    tree = formats::jsonc_tokenize(base ? std::string_view(*base) : OPENCLAW_DEFAULT_CONFIG);
  } catch (const AppError& e) {
    throw AppError::config(fmt::format("Failed to parse OpenClaw config as round-trip JSON5 document: {}", e.display()));
  }
  formats::JsoncNode& root = tree.root;
  if (root.kind != formats::JsoncNode::Kind::Object) throw AppError::config("OpenClaw config root must be a JSON5 object");

  // The root's layout decides how the section is indented and how a new member is separated.
  if (root.items.empty() && root.after_open.empty()) root.after_open = "\n  ";
  const std::string& lead = root.after_open;
  bool multiline = lead.find('\n') != std::string::npos;
  std::string indent = openclaw_after_last_break(lead);
  std::string separator = multiline ? "\n" + indent : std::string();

  std::string section = formats::render_pretty_json(value, "  ", false);
  if (!indent.empty() && section.find('\n') != std::string::npos) {
    std::string reindented;
    for (char c : section) {
      reindented += c;
      if (c == '\n') reindented += indent;
    }
    section = std::move(reindented);
  }
  formats::JsoncNode section_node;
  try {
    section_node = formats::jsonc_tokenize(section).root;
  } catch (const AppError& e) {
    throw AppError::config(fmt::format("Failed to parse generated JSON5 section: {}", e.display()));
  }

  auto member = std::find_if(root.items.begin(), root.items.end(),
                             [&](const formats::JsoncItem& item) { return formats::jsonc_member_key(item) == key; });
  if (member != root.items.end()) {
    member->value = std::move(section_node);
  } else {
    formats::JsoncItem added;
    added.key = openclaw_is_identifier(key) ? std::string(key) : json::quote(key);
    added.after_colon = " ";
    added.value = std::move(section_node);
    if (!root.items.empty()) {
      formats::JsoncItem& last = root.items.back();
      if (last.after_comma) {
        added.after_value = *last.after_comma;
      } else {
        added.after_value = last.after_value;
        last.after_value.clear();
      }
      last.after_comma = separator;
    } else if (multiline) {
      std::size_t nl = lead.rfind('\n');
      std::string tail = lead.substr(nl + 1);
      for (std::string_view unit : {"\t", "  ", " "}) {
        if (tail.size() >= unit.size() && tail.compare(tail.size() - unit.size(), unit.size(), unit) == 0) {
          tail.resize(tail.size() - unit.size());
          break;
        }
      }
      added.after_value = lead.substr(0, nl) + "\n" + tail;
    }
    root.items.push_back(std::move(added));
  }

  return live::with_file_ops_lock(openclaw_config_lock(), [&] {
    std::optional<std::string> now = live::read_optional_text_file(path);
    if (now != base) throw AppError::config("OpenClaw config changed on disk. Please reload and try again.");
    std::string rendered = formats::jsonc_render(tree);
    OpenClawWriteOutcome outcome;
    if (now && *now == rendered) {
      outcome.warnings_ = collect_openclaw_health_warnings(
          openclaw_parse_plain(rendered, "Failed to parse unchanged OpenClaw config as JSON5"));
      return outcome;
    }
    if (now) outcome.backup_path_ = openclaw_backup(*now);
    fs::atomic_write(path, rendered, OPENCLAW_FILE_MODE);  // an existing file keeps its own mode
    json::value written = openclaw_parse_plain(rendered, "Failed to parse newly written OpenClaw config as JSON5");
    spdlog::debug("[OpenClawConfig] OpenClaw config written to {}", path.string());
    outcome.warnings_ = collect_openclaw_health_warnings(written);
    return outcome;
  });
}

std::vector<OpenClawHealthWarning> collect_openclaw_health_warnings(const json::value& config) {
  std::vector<OpenClawHealthWarning> out;
  if (!config.is_object()) return out;
  const json::object& root = config.get_object();
  if (const json::value* tools = root.if_contains("tools"); tools && tools->is_object()) {
    const json::value* profile = tools->get_object().if_contains("profile");
    if (profile && profile->is_string()) {
      std::string_view p = profile->get_string();
      if (p != "minimal" && p != "coding" && p != "messaging" && p != "full")
        out.push_back({"invalid_tools_profile", fmt::format("tools.profile uses unsupported value '{}'.", p),
                       "tools.profile"});
    }
  }
  if (const json::value* agents = root.if_contains("agents"); agents && agents->is_object()) {
    const json::value* defaults = agents->get_object().if_contains("defaults");
    if (defaults && defaults->is_object() && defaults->get_object().contains("timeout"))
      out.push_back({"legacy_agents_timeout",
                     "agents.defaults.timeout is deprecated; use agents.defaults.timeoutSeconds.",
                     "agents.defaults.timeout"});
  }
  if (const json::value* env = root.if_contains("env"); env && env->is_object()) {
    const json::value* vars = env->get_object().if_contains("vars");
    if (vars && !vars->is_object())
      out.push_back({"stringified_env_vars",
                     "env.vars should be an object. The current value looks stringified or malformed.", "env.vars"});
    const json::value* shell = env->get_object().if_contains("shellEnv");
    if (shell && !shell->is_object())
      out.push_back({"stringified_env_shell_env",
                     "env.shellEnv should be an object. The current value looks stringified or malformed.",
                     "env.shellEnv"});
  }
  return out;
}

}  // namespace vellmar::tools
