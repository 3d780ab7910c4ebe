// DeepSeek Harness keeps its secrets apart from the profiles, in ".credentials.yaml" in the DSH directory: a
// YAML mapping with "version" 1, "refs" (credential reference name -> API key) and "records" (sign-in
// records). The provider writes read it as one text of their write plan and rewrite it whole from its value
// tree; comments and layout of the file are not kept, keys, order and values are.
// This module also holds the one profile-text edit the references need: setting a top-level plugin entry by
// its id (the "llm-pi-ai" provider override, the "credentials" plugin of the headless profile).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/yaml_doc.h"

namespace vellmar::tools {

// DSH directory + ".credentials.yaml". Touches no disk.
std::filesystem::path dsh_credentials_path();

// The credentials document of a text. Blank text: {"version": 1, "refs": {}, "records": {}}. Throws AppError
// Config "Invalid DeepSeek Harness credentials YAML" for text that does not read, and "Unsupported DeepSeek
// Harness credential document; migrate it in DeepSeek Harness first" when the top level is not a mapping,
// "version" is not the integer 1, or "refs" is neither absent, null nor a mapping.
formats::yaml::Value parse_dsh_credentials(std::string_view text);

// The file read (missing = blank) and parsed; read and parse errors are thrown as they are.
formats::yaml::Value dsh_read_credentials(const std::filesystem::path& path);

// The string that "refs" holds under `name` (tags looked through), or none.
std::optional<std::string> dsh_credential_ref(const formats::yaml::Value& document, std::string_view name);

// The profile text with the top-level plugin entry whose "id" is `id` replaced by `entry`, or `entry`
// appended when there is none; every other byte stays. Entries inside "insert" lists are not looked at.
// Throws AppError Config "Duplicate DeepSeek Harness plugin id '<id>'" and the errors of the YAML guard.
std::string dsh_set_plugin_entry(std::string_view text, std::string_view id, const formats::yaml::Value& entry);

}  // namespace vellmar::tools
