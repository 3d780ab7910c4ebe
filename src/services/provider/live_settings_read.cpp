#include "services/provider/live_settings_read.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/error.h"
#include "formats/yaml_value.h"
#include "live/guarded_edit.h"
#include "tools/claude/claude_dirs.h"
#include "tools/codebuddy/codebuddy_models.h"
#include "tools/codex/codex_live_read.h"
#include "tools/copilot/copilot_live_read.h"
#include "tools/gemini/gemini_dirs.h"
#include "tools/gemini/gemini_env_read.h"
#include "tools/grokbuild/grokbuild_live.h"
#include "tools/hermes/hermes_config.h"
#include "tools/kimi/kimi_config.h"
#include "tools/mcode/mcode_config.h"
#include "tools/openclaw/openclaw_config.h"
#include "tools/opencode/opencode_config.h"
#include "tools/opencode/opencode_mcp.h"
#include "tools/workbuddy/workbuddy_models.h"
#include "tools/zcode/zcode_provider.h"

namespace vellmar::services::provider {

namespace sfs = std::filesystem;
using model::AppType;

namespace {

// Metadata that cannot be read counts as a missing file.
bool live_file_present(const sfs::path& path) {
  std::error_code ec;
  const sfs::file_status st = sfs::status(path, ec);
  return !ec && sfs::exists(st);
}

json::value read_live_json_file(const sfs::path& path) {
  const std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) throw AppError::io(path, std::make_error_code(std::errc::no_such_file_or_directory));
  json::ParseError error;
  std::optional<json::value> doc = json::try_parse(*text, &error);
  if (!doc) throw AppError::json(path, SourceError::from_text(error.display()));
  return std::move(*doc);
}

json::value read_gemini_live_settings() {
  if (!live_file_present(tools::get_gemini_env_path()))
    throw AppError::localized("gemini.env.missing", "Gemini .env 文件不存在", "Gemini .env file not found");
  json::object out;
  out["env"] = tools::gemini_env_object(tools::gemini_read_live_config());
  const sfs::path settings = tools::get_gemini_settings_path();
  out["config"] = live_file_present(settings) ? read_live_json_file(settings) : json::value(json::object());
  return out;
}

json::value read_codex_live_settings() {
  // The model catalogue this program writes has no reader yet, so "modelCatalog" is never added.
  return tools::codex_read_live_config();
}

}  // namespace

json::value read_live_settings(AppType app) {
  switch (app) {
    case AppType::Claude: {
      const sfs::path path = tools::get_claude_settings_path();
      if (!live_file_present(path))
        throw AppError::localized("claude.live.missing", "Claude Code 配置文件不存在", "Claude settings file is missing");
      return read_live_json_file(path);
    }
    case AppType::ClaudeDesktop:
      throw AppError::localized(
          "claude_desktop.live.read_unsupported",
          "Claude Desktop 3P 配置不支持作为通用 live 配置导入，请使用“从 Claude 导入兼容供应商”。",
          "Claude Desktop 3P configuration cannot be imported as a generic live config. Use 'Import compatible "
          "providers from Claude' instead.");
    case AppType::Codex:
      return read_codex_live_settings();
    case AppType::Gemini:
      return read_gemini_live_settings();
    case AppType::GrokBuild:
      return tools::read_grokbuild_live_config();
    case AppType::OpenCode: {
      const sfs::path path = tools::get_opencode_config_path();
      if (!live_file_present(path))
        throw AppError::localized("opencode.config.missing", "OpenCode 配置文件不存在",
                                  "OpenCode configuration file not found");
      return tools::read_opencode_config_at(path);
    }
    case AppType::OpenClaw:
      if (!live_file_present(tools::get_openclaw_config_path()))
        throw AppError::localized("openclaw.config.missing", "OpenClaw 配置文件不存在",
                                  "OpenClaw configuration file not found");
      return tools::read_openclaw_config();
    case AppType::Hermes:
      if (!live_file_present(tools::get_hermes_config_path()))
        throw AppError::localized("hermes.config.missing", "Hermes 配置文件不存在",
                                  "Hermes configuration file not found");
      return formats::yaml_to_json_value(tools::hermes_read_config());
    case AppType::Pi:
      throw AppError::invalid_input("Pi providers are read from Pi's native models file");
    case AppType::Omp:
      throw AppError::invalid_input("Oh My Pi providers are read from Oh My Pi's native models file");
    case AppType::MCode:
      return formats::yaml_to_json_value(tools::mcode_read_config(tools::get_mcode_config_path()));
    case AppType::Copilot:
      return tools::copilot_read_live_config();
    case AppType::WorkBuddy: {
      json::object out;
      for (auto& [id, entries] : tools::workbuddy_read_live_models()) {
        json::array list;
        for (auto& entry : entries) list.push_back(std::move(entry));
        out[id] = std::move(list);
      }
      return out;
    }
    case AppType::CodeBuddy:
      return tools::codebuddy_read_live_models();
    case AppType::ZCode:
      return tools::zcode_read_live_providers();
    case AppType::Kimi:
      return tools::parse_kimi_config(tools::get_kimi_config_path());
    case AppType::Dsh:
    case AppType::Agy:
      break;
  }
  throw AppError::message(
      fmt::format("Reading the live config of {} is not available yet", model::as_str(app)));
}

}  // namespace vellmar::services::provider
