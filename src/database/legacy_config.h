// The legacy multi-application configuration file "config.json": the one-time load that brings an old
// layout up to date in memory (MCP sections to the unified list, prompt files, the older skills file, the
// Claude snippet), and its sorted, owner-only rewrite. The records are in model/legacy_config.h. The
// start-up imports the loaded record into a new database (database/legacy_import.h) and then archives
// the file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "model/app_type.h"
#include "model/legacy_config.h"

namespace vellmar::database {

// The path of an application's global prompt file. Throws AppError for an application without one.
using PromptFilePathResolver = std::function<std::filesystem::path(model::AppType)>;
// The prompt files the legacy import asks for, in each tool's configuration directory.
std::filesystem::path default_prompt_file_path(model::AppType app);

// Reads "config.json" of the data directory and brings it up to date (saving it when it changed), or
// creates it on first launch; prompt files are looked up through `prompt_file_path`. Throws AppError.
model::MultiAppConfig load_multi_app_config(const PromptFilePathResolver& prompt_file_path = default_prompt_file_path);
// Backs "config.json" up to "config.json.bak" (a failure is only logged) and writes the record to it.
void save_multi_app_config(const model::MultiAppConfig& config);

std::filesystem::path get_legacy_config_path();
// Copies the content of `from` over `to` (created or truncated); AppError::IoContext
// "复制文件失败 ({} -> {})" with the OS error.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The record with sorted keys, pretty-printed, through atomic_write; owner-only, since it holds the
// providers' keys.
void write_legacy_config_file(const std::filesystem::path& path, const model::MultiAppConfig& config);
// Decodes the whole text (one JSON value, white space around it at most) as a skills store; throws
// model::DecodeError.
model::SkillStore parse_legacy_skills_json(std::string_view text);

// Moves the per-application MCP sections into the unified list; false when the list was already there.
bool migrate_mcp_to_unified(model::MultiAppConfig& config);

// Takes the application's prompt file over as an enabled prompt; true when one was added.
bool auto_import_prompt_file(model::MultiAppConfig& config, model::AppType app,
                             const PromptFilePathResolver& prompt_file_path = default_prompt_file_path);

}  // namespace vellmar::database
