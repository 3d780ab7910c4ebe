// Pi's provider catalogue: "models.json" in the Pi agent directory. Its top-level "providers" object maps a
// provider key to an entry in Pi's own shape (the provider's settings); every other top-level member is
// the user's and stays as it is.
//
// The file is read as JSON5 (comments and trailing commas allowed, at most 1 MiB) and edited through its
// round-trip JSONC document, so an edit rewrites only the changed entry: the user's comments, layout and
// provider order survive, a removal closes the gap without moving other providers. A new file is
// two-space JSON with a final line feed.
//
// Pi or the user may edit the file at any time. Every read records a fingerprint (the SHA-256 of the
// bytes, or "missing"), and every write first checks that the file still has it, refusing an outside
// change with AppError Conflict "Pi models.json changed outside ZQ Varnel: {path}".
//
// Lock: the Pi models lock serialises every operation below within the process; the operations take it
// themselves (the `*_locked` helpers expect their caller to hold it).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "formats/jsonc_document.h"
#include "live/file_lock.h"

namespace vellmar::tools {

// Largest Pi file the program reads.
inline constexpr std::size_t PI_MAX_FILE_BYTES = 1048576;
// The fingerprint of a file that does not exist.
inline constexpr std::string_view PI_MISSING_FINGERPRINT = "missing";

live::FileOpsLock& pi_models_lock();

// "models.json" in the Pi agent directory; the directory's own error passes.
std::filesystem::path get_pi_models_path();

// The bytes of a file of at most 1 MiB. Open, metadata and read failures are AppError Io with the path;
// a larger file (also one that grew while read) is InvalidInput "{label} file exceeds the 1 MiB limit:
// {path}".
std::string read_pi_file_limited(const std::filesystem::path& path, std::string_view label);

// The JSON5 value of a file's bytes: Config "{label} file must be UTF-8 ({path}): {error}" or "{label}
// file is not valid JSON/JSONC ({path}): {error}".
json::value parse_pi_json_file(const std::filesystem::path& path, std::string_view label, std::string_view bytes);

// "models.json" as read: its value ({} for a missing file), the round-trip document of its text (none for a
// missing file) and its fingerprint. Only a file that does not exist (ENOENT, or ENOTDIR on the way)
// counts as missing; any other failure to look at it is AppError Io, never an empty catalogue.
struct PiModelsFile {
  json::value value;
  std::optional<formats::JsoncDocument> source;
  std::string fingerprint;
};
PiModelsFile read_pi_models_with_fingerprint(const std::filesystem::path& path);
json::value read_pi_models(const std::filesystem::path& path);

// The document's "providers" object for editing, inserted empty when missing. Config "Pi models root must
// be an object: {path}" or "Pi models 'providers' must be an object: {path}".
json::object& pi_providers_object_mut(json::value& document, const std::filesystem::path& path);
// The read-only twin: a copy of "providers" ({} when missing), same errors.
json::object pi_parse_models(const json::value& document, const std::filesystem::path& path);

// Writes `document` in place of the file that was read as `read`: the JSONC document's text with only the
// changed parts rewritten, or two-space JSON with a final line feed for a file that was missing. Refuses
// (Conflict, nothing written) when the file's fingerprint is no longer `read.fingerprint`.
void write_pi_models_checked(const std::filesystem::path& path, const PiModelsFile& read,
                             const json::value& document);

// Before any file access: InvalidInput "Pi provider key cannot be empty" (blank after trimming) or "Pi
// provider configuration must be an object". The key is used untrimmed.
void validate_pi_provider_entry(std::string_view key, const json::value& entry);

// The catalogue for the provider list: the "providers" object of "models.json" in file order, {} for a
// missing file; under the Pi models lock.
json::object load_pi_state();
json::object load_pi_state(const std::filesystem::path& path);

// The editing operations. Each validates where stated, takes the Pi models lock, reads with the
// fingerprint, decides and writes with the check only when the document changed. Entries compare
// structurally (member order does not matter, 1 never equals 1.0). The overloads without a path use
// `get_pi_models_path`.

// Appends the entry; false (nothing written) when the key already holds an equal entry. InvalidInput "Pi
// provider key '{key}' already exists in models.json" when it holds another.
bool pi_add_provider(std::string_view key, const json::value& entry);
bool pi_add_provider(const std::filesystem::path& path, std::string_view key, const json::value& entry);

bool pi_has_provider(std::string_view key);
bool pi_has_provider(const std::filesystem::path& path, std::string_view key);
std::optional<json::value> pi_get_provider(std::string_view key);
std::optional<json::value> pi_get_provider(const std::filesystem::path& path, std::string_view key);

// Replaces an existing entry in place; answers the previous entry (the stored one unchanged when equal),
// none (nothing written) when the key is absent.
std::optional<json::value> pi_update_provider(std::string_view key, const json::value& entry);
std::optional<json::value> pi_update_provider(const std::filesystem::path& path, std::string_view key,
                                              const json::value& entry);

// Replaces the entry only while it still equals `expected`: Conflict "Pi provider '{key}' is no longer
// present in models.json" or "Pi provider '{key}' changed outside ZQ Varnel".
void pi_replace_provider_if_unchanged(std::string_view key, const json::value& expected, const json::value& entry);
void pi_replace_provider_if_unchanged(const std::filesystem::path& path, std::string_view key,
                                      const json::value& expected, const json::value& entry);

// Removes the entry (the other providers keep their order) and answers it; none when absent. With
// `expected`, a different stored entry is Conflict "Pi provider '{key}' changed outside ZQ Varnel".
std::optional<json::value> pi_remove_provider(std::string_view key, const json::value* expected = nullptr);
std::optional<json::value> pi_remove_provider(const std::filesystem::path& path, std::string_view key,
                                              const json::value* expected = nullptr);
bool pi_remove_provider_if_present(std::string_view key, const json::value* expected = nullptr);
bool pi_remove_provider_if_present(const std::filesystem::path& path, std::string_view key,
                                   const json::value* expected = nullptr);

// Puts a removed entry back (appended): nothing when the key holds an equal entry; Conflict "cannot restore
// Pi provider '{key}' because another value now owns the key" when it holds another.
void pi_restore_provider(std::string_view key, const json::value& entry);
void pi_restore_provider(const std::filesystem::path& path, std::string_view key, const json::value& entry);

}  // namespace vellmar::tools
