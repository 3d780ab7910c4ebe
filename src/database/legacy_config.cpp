#include "database/legacy_config.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"

namespace vellmar::database {

// ---- files ----

std::filesystem::path get_legacy_config_path() { return paths::get_app_config_dir() / "config.json"; }

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    throw AppError::io_context("复制文件失败 (" + path_display(from) + " -> " + path_display(to) + ")", ec);
  }
}

void write_legacy_config_file(const std::filesystem::path& path, const model::MultiAppConfig& config) {
  json::value v;
  try {
    v = model::encode_multi_app_config(config);
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError::json_serialize(SourceError::from_text(e.what()));
  }
  json_file::write_json_sorted(path, v, static_cast<mode_t>(0600));
}

model::SkillStore parse_legacy_skills_json(std::string_view text) { return model::from_text<model::SkillStore>(text); }

// ---- MCP migration ----

namespace {

bool json_equal(const json::value& a, const json::value& b) {
  if (a.kind() != b.kind()) {
    // int64 and uint64 hold the same integers in two kinds; a double never equals an integer.
    if (a.is_int64() && b.is_uint64()) return a.get_int64() >= 0 && static_cast<std::uint64_t>(a.get_int64()) == b.get_uint64();
    if (a.is_uint64() && b.is_int64()) return json_equal(b, a);
    return false;
  }
  switch (a.kind()) {
    case boost::json::kind::array: {
      const json::array& x = a.get_array();
      const json::array& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case boost::json::kind::object: {
      const json::object& x = a.get_object();
      const json::object& y = b.get_object();
      if (x.size() != y.size()) return false;
      for (const auto& kv : x) {
        const json::value* other = y.if_contains(kv.key());
        if (!other || !json_equal(kv.value(), *other)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

std::optional<std::string> text_member(const json::object* o, std::string_view key) {
  if (!o) return std::nullopt;
  const json::value* v = o->if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

bool migrate_mcp_to_unified(model::MultiAppConfig& config) {
  if (config.mcp_.servers_) {
    spdlog::debug("MCP 配置已是统一结构，跳过迁移");
    return false;
  }
  spdlog::info("检测到旧版 MCP 配置格式，开始迁移到 v3.7.0 统一结构...");
  std::map<std::string, model::McpServer> servers;
  std::vector<std::string> conflicts;
  const std::pair<model::AppType, model::McpConfig*> sections[] = {{model::AppType::Claude, &config.mcp_.claude_},
                                                     {model::AppType::Codex, &config.mcp_.codex_},
                                                     {model::AppType::Gemini, &config.mcp_.gemini_},
                                                     {model::AppType::OpenCode, &config.mcp_.opencode_}};
  for (const auto& [app, section] : sections) {
    for (const auto& [id, entry] : section->servers_) {
      const json::object* o = entry.is_object() ? &entry.get_object() : nullptr;
      bool enabled = true;
      if (o) {
        const json::value* e = o->if_contains("enabled");
        if (e && e->is_bool()) enabled = e->get_bool();
      }
      json::value server_def = json::object();
      if (o) {
        if (const json::value* s = o->if_contains("server")) server_def = json::value(*s, {});
      }
      auto found = servers.find(id);
      if (found != servers.end()) {
        if (bool* flag = model::app_flag(found->second.apps_, app)) *flag = enabled;
        if (!json_equal(found->second.server_, server_def)) {
          conflicts.push_back("MCP '" + id + "' 在 " + std::string(model::as_str(app)) + " 和之前的应用中配置不同，将使用首次遇到的配置");
        }
        continue;
      }
      model::McpServer server;
      server.id_ = id;
      server.name_ = text_member(o, "name").value_or(id);
      server.server_ = std::move(server_def);
      if (bool* flag = model::app_flag(server.apps_, app)) *flag = enabled;
      server.description_ = text_member(o, "description");
      server.homepage_ = text_member(o, "homepage");
      server.docs_ = text_member(o, "docs");
      if (o) {
        const json::value* tags = o->if_contains("tags");
        if (tags && tags->is_array()) {
          for (const json::value& t : tags->get_array()) {
            if (t.is_string()) server.tags_.emplace_back(t.get_string());
          }
        }
      }
      servers.emplace(id, std::move(server));
    }
  }
  if (!conflicts.empty()) {
    spdlog::warn("MCP 迁移过程中检测到配置冲突：");
    for (const std::string& c : conflicts) spdlog::warn("  - {}", c);
  }
  std::string conflict_note =
      conflicts.empty() ? std::string() : "（存在 " + std::to_string(conflicts.size()) + " 个冲突）";
  spdlog::info("MCP 迁移完成，共迁移 {} 个服务器{}", servers.size(), conflict_note);
  config.mcp_.servers_ = std::move(servers);
  config.mcp_.claude_ = model::McpConfig{};
  config.mcp_.codex_ = model::McpConfig{};
  config.mcp_.gemini_ = model::McpConfig{};
  return true;
}

// ---- prompt files ----

std::filesystem::path default_prompt_file_path(model::AppType app) {
  const model::AppInfo& row = model::app_info(app);
  if (!row.prompt_file.empty()) return settings::tool_dirs::config_dir(app) / row.prompt_file;
  // An application the stored prompts have a section for, but without a prompt file of its own.
  if (model::PromptRoot{}.section(app)) {
    throw AppError::localized("app.prompts_unsupported", "当前应用暂不支持 Prompts", "This app does not support Prompts.");
  }
  throw AppError::config("No prompt file path is known for " + std::string(model::as_str(app)));
}

namespace {

std::int64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    spdlog::warn("Failed to get system time, using 0 as timestamp");
    return 0;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string local_minute_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

bool auto_import_prompt_file(model::MultiAppConfig& config, model::AppType app, const PromptFilePathResolver& prompt_file_path) {
  std::filesystem::path path = prompt_file_path(app);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    spdlog::debug("提示词文件不存在，跳过自动导入: {}", path_display(path));
    return false;
  }
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    if (in) buf << in.rdbuf();
    if (!in || in.bad()) {
      spdlog::warn("读取提示词文件失败: {}, 错误: {}", path_display(path), std::error_code(errno, std::generic_category()).message());
      return false;
    }
    content = std::move(buf).str();
  }
  if (!text::is_valid_utf8(content)) {
    spdlog::warn("读取提示词文件失败: {}, 错误: {}", path_display(path), "stream did not contain valid UTF-8");
    return false;
  }
  if (text::trim(content).empty()) {
    spdlog::debug("提示词文件内容为空，跳过导入: {}", path_display(path));
    return false;
  }
  spdlog::info("发现提示词文件，自动导入: {}", path_display(path));
  std::int64_t ts = now_seconds();
  model::Prompt prompt;
  prompt.id_ = "auto-imported-" + std::to_string(ts);
  prompt.name_ = "Auto-imported Prompt " + local_minute_text();
  prompt.content_ = std::move(content);
  prompt.description_ = "Automatically imported on first launch";
  prompt.enabled_ = true;
  prompt.created_at_ = ts;
  prompt.updated_at_ = ts;
  model::PromptConfig* section = config.prompts_.section(app);
  if (!section) return false;
  section->prompts_.insert_or_assign(prompt.id_, prompt);
  spdlog::info("自动导入完成: {}", model::as_str(app));
  return true;
}

// ---- load and save ----

namespace {

// The applications with a prompt file, in table order.
std::vector<model::AppType> prompt_import_order() {
  std::vector<model::AppType> out;
  for (const model::AppInfo& row : model::APP_TABLE)
    if (!row.prompt_file.empty()) out.push_back(row.app);
  return out;
}

AppError unsupported_v1(const std::filesystem::path& path) {
  std::string shown = path_display(path);
  return AppError::localized(
      "config.unsupported_v1",
      "检测到旧版 v1 配置格式。当前版本已不再支持运行时自动迁移。\n\n解决方案：\n1. 安装 v3.2.x 版本进行一次性自动迁移\n2. 或手动编辑 " +
          shown +
          "，将顶层结构调整为：\n   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n\n",
      "Detected legacy v1 config. Runtime auto-migration is no longer supported.\n\nSolutions:\n1. Install v3.2.x for "
      "one-time auto-migration\n2. Or manually edit " +
          shown +
          " to adjust the top-level structure:\n   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": "
          "{...}}\n\n");
}

// The whole file; AppError::Io with the path for a read failure or text that is not UTF-8.
std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AppError::io(path, std::error_code(errno ? errno : EIO, std::generic_category()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw AppError::io(path, std::error_code(EIO, std::generic_category()));
  if (!text::is_valid_utf8(text)) throw AppError::io(path, std::make_error_code(std::errc::illegal_byte_sequence));
  return text;
}

}  // namespace

model::MultiAppConfig load_multi_app_config(const PromptFilePathResolver& prompt_file_path) {
  const std::filesystem::path path = get_legacy_config_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    spdlog::info("配置文件不存在，创建新的多应用配置并自动导入提示词");
    spdlog::info("首次启动，创建默认配置并检测提示词文件");
    model::MultiAppConfig config = model::MultiAppConfig::default_config();
    for (model::AppType app : prompt_import_order()) auto_import_prompt_file(config, app, prompt_file_path);
    save_multi_app_config(config);
    return config;
  }

  std::string text = read_text_file(path);
  json::value doc;
  try {
    doc = json::parse(text);
  } catch (const json::ParseFailure& e) {
    throw AppError::json(path, SourceError::from_text(e.error().display()));
  }

  bool has_skills_key = false;
  if (doc.is_object()) {
    const json::object& o = doc.get_object();
    const json::value* providers = o.if_contains("providers");
    const json::value* current = o.if_contains("current");
    if (providers && providers->is_object() && current && current->is_string() && !o.contains("apps")) {
      throw unsupported_v1(path);
    }
    has_skills_key = o.contains("skills");
  }

  model::MultiAppConfig config;
  try {
    config = model::decode_multi_app_config(doc);
  } catch (const model::DecodeError& e) {
    throw AppError::json(path, SourceError::from_text(e.display()));
  }

  bool changed = false;
  const std::filesystem::path skills_path = path.parent_path() / "skills.json";
  if (!has_skills_key && std::filesystem::exists(skills_path, ec)) {
    try {
      std::string skills_text = read_text_file(skills_path);
      try {
        config.skills_ = parse_legacy_skills_json(skills_text);
        spdlog::info("已从旧版 skills.json 导入 Claude Skills 配置");
        changed = true;
      } catch (const model::DecodeError& e) {
        spdlog::warn("解析旧版 skills.json 失败: {}", e.display());
      }
    } catch (const AppError& e) {
      spdlog::warn("读取旧版 skills.json 失败: {}", e.display());
    }
  }

  if (!config.apps_.contains("gemini")) {
    config.apps_.emplace("gemini", model::ProviderManager{});
    changed = true;
  }

  if (migrate_mcp_to_unified(config)) {
    spdlog::info("MCP 配置已迁移到 v3.7.0 统一结构，保存配置...");
    changed = true;
  }

  bool imported = false;
  if (config.prompts_.all_empty()) {
    spdlog::info("检测到已存在配置文件且 Prompt 列表为空，将尝试从现有提示词文件自动导入");
    for (model::AppType app : prompt_import_order()) {
      if (auto_import_prompt_file(config, app, prompt_file_path)) imported = true;
    }
  }

  std::optional<std::string> old_snippet = std::move(config.claude_common_config_snippet_);
  config.claude_common_config_snippet_.reset();
  if (old_snippet) {
    spdlog::info("迁移通用配置：claude_common_config_snippet → common_config_snippets.claude");
    config.common_config_snippets_.claude_ = std::move(*old_snippet);
  } else if (!changed && !imported) {
    return config;
  }

  spdlog::info("配置结构已更新（包括 MCP 迁移或 Prompt 自动导入），保存配置...");
  save_multi_app_config(config);
  return config;
}

void save_multi_app_config(const model::MultiAppConfig& config) {
  const std::filesystem::path path = get_legacy_config_path();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    try {
      std::filesystem::path backup = path;
      backup += ".bak";
      database::copy_file(path, backup);
    } catch (const AppError& e) {
      spdlog::warn("备份 config.json 到 .bak 失败: {}", e.display());
    }
  }
  write_legacy_config_file(path, config);
}

}  // namespace vellmar::database
