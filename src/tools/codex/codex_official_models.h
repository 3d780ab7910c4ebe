// The official Codex model list of a ChatGPT sign-in, as far as it is pure data: the login it is asked
// for, the cache file's records, the checks a list must pass before Codex may be given it, the reading
// of the models endpoint's answer, and the Codex version texts the list is asked for.
//
// Nothing here touches the network, the clock or a file; the flows live in
// services/direct/codex_official_models.h.
#pragma once

#include <compare>
#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vellmar::tools {

inline constexpr std::string_view CODEX_OFFICIAL_MODELS_FILE = "codex-official-models.json";
// A cached list is fresh for this long; from then on it is still used but refreshed in the background.
inline constexpr std::uint64_t CODEX_OFFICIAL_MODELS_MAX_AGE_SECS = 3600;
inline constexpr std::string_view CODEX_MODELS_ENDPOINT_PATH = "/backend-api/codex/models";
// The largest answer body read; one byte more is refused.
inline constexpr std::size_t CODEX_MODELS_BODY_LIMIT = 16 * 1024 * 1024;

// The ChatGPT login a list is resolved for. `key` is "{workspace id}|{user identity}".
struct OfficialLogin {
  std::string key;
  std::string access_token;
  std::string account_id;
};

// Why the official list was not used. The codes are shown to the web UI: do not renumber.
enum class OfficialUnavailableReason : std::uint8_t {
  NoLogin = 0,
  LoginStale = 1,
  LoginIncomplete = 2,
  NoVersion = 3,
  FetchFailed = 4,
  InvalidList = 5,
};
std::string_view official_reason_name(OfficialUnavailableReason reason);
std::string_view official_reason_text(OfficialUnavailableReason reason);

// Why the list that ships inside Codex was not used.
enum class BuiltinUnavailableReason : std::uint8_t { NoCli = 0, CliFailed = 1, NothingUsable = 2 };
std::string_view builtin_reason_name(BuiltinUnavailableReason reason);
std::string_view builtin_reason_text(BuiltinUnavailableReason reason);

// The answer of one request to the models endpoint.
struct FetchOutcome {
  enum class Kind { NotModified, Fetched, Failed };
  Kind kind = Kind::Failed;
  json::array models;               // Fetched: the raw "models" array
  std::optional<std::string> etag;  // Fetched: the answer's usable ETag
  std::string failure;              // Failed: the failure text

  static FetchOutcome not_modified() { return {Kind::NotModified, {}, std::nullopt, {}}; }
  static FetchOutcome fetched(json::array models, std::optional<std::string> etag) {
    return {Kind::Fetched, std::move(models), std::move(etag), {}};
  }
  static FetchOutcome failed(std::string text) { return {Kind::Failed, {}, std::nullopt, std::move(text)}; }
};

// ---- the cache file: login key -> entry

struct CodexModelsEntry {
  std::string client_version;
  std::optional<std::string> etag;
  std::uint64_t fetched_at = 0;  // Unix seconds of the last 200 or 304
  json::array models;            // raw, as the server sent it
  bool operator==(const CodexModelsEntry&) const = default;
};
using CodexModelsCache = std::map<std::string, CodexModelsEntry>;

// Reads the cache text. A missing "client_version", "fetched_at" or "models", a value of the wrong type,
// or text that is not a JSON object throws std::runtime_error with the reason; "etag" may be missing or
// null and unknown keys are ignored.
CodexModelsCache parse_codex_models_cache(std::string_view text);
// Pretty-printed, two spaces, every object's keys sorted at every depth (model objects included).
std::string render_codex_models_cache(const CodexModelsCache& cache);
// Age from 3600 s on counts as stale; a "fetched_at" in the future counts as age 0.
bool codex_models_entry_stale(const CodexModelsEntry& entry, std::uint64_t now_secs);

// ---- list checks

// The normalised list, or none when it is unusable: empty, an element that is not an object, or one that
// after filling the two "supports_*" flags from the model template and "base_instructions" from
// "model_messages"."instructions_template" still lacks a non-blank "slug", a flag or the instructions.
std::optional<json::array> normalize_codex_model_list(const json::array& models);
// At least one model has "visibility" equal to "list".
bool has_listed_model(const json::array& models);

// ---- the endpoint's answer

// The ETag header value is kept only when every byte is visible ASCII (space to tilde) or a tab.
bool usable_etag(std::string_view value);
// The "models" array of a JSON object body; none when the body is not JSON, not an object or lacks it.
std::optional<json::array> models_from_body(std::string_view body);
// "HTTP 401 Unauthorized"; unknown codes read "<unknown status code>".
std::string http_status_failure(unsigned status);

// ---- the login an auth.json holds

// The official login of an auth.json value at `now_secs`, or why there is none: not a ChatGPT login or
// no access token (NoLogin), "last_refresh" more than 8 days old (LoginStale), no workspace id or user
// identity (LoginIncomplete).
std::variant<OfficialLogin, OfficialUnavailableReason> official_login_from_auth(const json::value& auth,
                                                                                std::int64_t now_secs);

// ---- Codex version texts

struct CodexVersion {
  std::vector<std::uint64_t> core;
  std::optional<std::string> pre_release;
};
// Drops "+build", splits the pre-release at the first "-", reads each "."-separated field of the core as a number
// (empty, non-digit or overflowing pieces read 0): "0.130.0-alpha.2+build" -> {0,130,0}, "alpha.2".
CodexVersion parse_version_text(std::string_view text);
// Precedence of two version texts: cores first (a shorter prefix is less), then no pre-release above
// any pre-release, then the pre-release identifiers pairwise (numbers below words).
std::strong_ordering compare_version_texts(std::string_view a, std::string_view b);
// Trimmed, at most 64 bytes, a core of "."-separated digit runs with at least one digit other than 0.
bool is_nonzero_version_string(std::string_view text);

// ---- client versions recorded by Codex

// False when the file's metadata cannot be read or it lies on a WSL share.
bool codex_state_db_usable(const std::filesystem::path& db_path);
// Up to 20 non-empty "cli_version" texts of the state database's threads, newest first. Empty (without a
// log line) when "threads" lacks the columns; empty with a debug line on any other failure.
std::vector<std::string> read_thread_cli_versions(const std::filesystem::path& db_path);

}  // namespace vellmar::tools
