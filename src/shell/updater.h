// The updater: fetches the release manifest, compares versions and verifies minisign signatures. It never
// installs anything on Linux; install_update always fails with a clear text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::shell {

struct UpdaterConfig {
  std::string endpoint;        // http(s) URL of the JSON manifest
  std::string public_key;      // minisign public key: base64 of the key file, or its base64 key line
  std::string current_version;
  std::string target = "linux-x86_64";
  std::optional<std::string> proxy;  // chosen by the caller; none: no proxy (the environment is not read)
  std::chrono::seconds timeout{30};
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Semantic-version precedence (a leading "v" is ignored): negative, zero or positive. Throws AppError
// (InvalidInput) for a text that is no version.
int compare_versions(std::string_view a, std::string_view b);

// The manifest's update for the target when it is newer than the current version; none otherwise.
// {"version", "notes", "pub_date", "platforms": {target: {"url", "signature"}}}. Throws AppError.
std::optional<UpdateInfo> parse_update_manifest(std::string_view body, const UpdaterConfig& config);

// Fetches and parses the manifest (body capped at 1 MiB, at most 5 redirects, http/https only). Throws AppError.
std::optional<UpdateInfo> check_for_update(const UpdaterConfig& config);

// Checks a minisign signature of `data` ("Ed" plain or "ED" prehashed with BLAKE2b-512, key id, and the
// global signature over the trusted comment). Throws AppError (InvalidInput) when it does not hold.
void verify_update_signature(std::string_view public_key, std::string_view signature, std::string_view data);

// Installing updates is left to the system's package manager on Linux.
[[noreturn]] void install_update(const UpdateInfo& update);

}  // namespace vellmar::shell
