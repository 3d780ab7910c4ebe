// Kimi Code's "config.toml" (in the Kimi Code home): several providers side by side in "providers", their
// models in "models" (each naming its provider in "provider"), auxiliary endpoints in "services" and the
// default model in "default_model". A provider's stored settings are {"provider": <its providers table>,
// "models": <its model tables by key>}.
//
// Decisions are taken on the value view (the file as an insertion-ordered JSON object); the writer then
// applies only the difference between two views to the file's text, so untouched entries, unowned keys
// and comments outside changed entries keep their text. Read-modify-write sequences run under the Kimi
// Code file-operation lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "live/file_lock.h"

namespace vellmar::tools {

// Kimi Code home + "config.toml".
std::filesystem::path get_kimi_config_path();
// The lock every read-modify-write of Kimi Code's configuration takes.
live::FileOpsLock& kimi_code_file_ops_lock();

// The value view. Missing file: {}. AppError Io for a read failure; Config "Invalid Kimi Code TOML
// configuration"; Config "Kimi Code providers and models must be objects".
json::object parse_kimi_config(const std::filesystem::path& path);

// The checks of a provider's settings, in order, each AppError InvalidInput with its fixed English text.
void validate_kimi_provider(std::string_view key, const json::value& settings);

// The configuration with the provider put in (settings given) or taken out (none), guarded against taking
// away the default or secondary models and against model keys of other providers.
json::object apply_kimi_provider(const json::object& config, std::string_view key,
                                 const std::optional<json::value>& settings, bool reject_existing);
// `apply_kimi_provider` where an OAuth-backed provider table in the file wins over the stored one, and
// services that used a removed OAuth provider's sign-in move to the official sign-in.
json::object project_kimi_provider(const json::object& config, std::string_view key,
                                   const std::optional<json::value>& settings, bool reject_existing);

// Applies the difference between `previous` and `next` ("providers", "models", "services" entry by entry,
// and "default_model") to the file's text and writes it atomically.
void write_kimi_provider(const std::filesystem::path& path, const json::object& previous, const json::object& next);

// Brings the file in line with the settings; writes nothing when nothing changes. The caller holds the lock.
void sync_kimi_live_provider(const std::filesystem::path& path, std::string_view key,
                             const std::optional<json::value>& settings, bool reject_existing);
// The same as one guarded edit of the (link-resolved) file: a failed read-back restores the snapshot.
void kimi_sync_live_guarded(const std::filesystem::path& path, std::string_view key,
                            const std::optional<json::value>& settings, bool reject_existing);

// Under the Kimi Code lock, writes the provider into Kimi Code's config.toml.
void kimi_apply_provider_live(std::string_view provider_id, const json::value& settings);

}  // namespace vellmar::tools
