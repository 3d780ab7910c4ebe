// Oh My Pi's provider catalogue: "models.yml" (else "models.yaml") in the Oh My Pi agent directory. Its
// top-level "providers" mapping maps a provider id to an entry in Oh My Pi's own shape (the provider's
// settings). The file is edited as text: one entry is added, replaced or removed and every other byte stays
// as the user wrote it; text that cannot be edited that safely is refused with "omp.errors.manualEdit".
//
// Files of more than 1 MiB are neither read nor written. A change re-reads the file, keeps its exact bytes
// (the snapshot), and writes only while the file still holds them ("omp.errors.externalChange"). A failed
// step after the write (the database save) puts the snapshot back, but only while the file still holds
// the text this change wrote ("omp.errors.rollbackConflict" otherwise): an edit made meanwhile is never
// overwritten.
//
// Failures carry their key as the whole text (AppError Config, the two conflicts AppError Conflict); the
// web UI translates the keys.
//
// Lock: the Oh My Pi models lock serialises reads and changes of the file within the process; a change
// holds it across its read, its write and its after-write step.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "formats/yaml_doc.h"
#include "live/file_lock.h"

namespace vellmar::tools {

AppError omp_invalid_yaml_error();         // Config "omp.errors.invalidYaml"
AppError omp_duplicate_provider_error();   // Config "omp.errors.duplicateProvider"
AppError omp_legacy_models_json_error();   // Config "omp.errors.legacyModelsJson"
AppError omp_provider_missing_error();     // Config "omp.errors.providerMissing"
AppError omp_external_change_error();      // Conflict "omp.errors.externalChange"
AppError omp_rollback_conflict_error();    // Conflict "omp.errors.rollbackConflict"

live::FileOpsLock& omp_models_lock();

// The first of "models.yml", "models.yaml" in the agent directory whose metadata can be read, else
// "models.yml" there. The directory's own error passes.
std::filesystem::path omp_find_config_file();

// The file as read: its exact bytes (none when it does not exist) and its text ("" then).
struct OmpModelsText {
  std::optional<std::string> snapshot;
  std::string text;
};
// "omp.errors.fileTooLarge" above 1 MiB, "omp.errors.invalidYaml" for bytes that are not UTF-8; other
// failures are AppError Io with the path.
OmpModelsText omp_read_config_yaml(const std::filesystem::path& path);

// The top-level mapping of one YAML document (tags looked through); empty text or a null document is an
// empty mapping. Anything else is "omp.errors.invalidYaml".
formats::yaml::Value omp_parse_yaml(std::string_view text);

// The "providers" mapping as id to entry, in file order; missing or null is empty. A key that is not a
// string or an entry that has no JSON form is "omp.errors.invalidYaml".
json::object omp_read_providers(const formats::yaml::Value& mapping);

// Under the models lock: the providers of the live file (empty when there is none).
json::object omp_sync_providers();

// The check of one provider entry; every failure is "omp.errors.invalidProvider".
void omp_validate_provider(std::string_view id, const json::value& entry);

// The models text with only the entry of `id` under the top-level "providers" block mapping added or
// replaced (`entry` given, checked first) or removed (nullptr); every other line stays byte for byte.
// "omp.errors.manualEdit" for text that holds a tab, does not parse, has a document-end line or a
// "providers" key with an inline value other than nothing, "~" or "null", or whose result would not read
// back as exactly the asked-for providers and the same other keys.
std::string omp_write_provider(std::string_view text, std::string_view id, const json::value* entry);

// The rollback of a commit: while the file still holds exactly `written`, writes the snapshot back (or
// removes the file when there was none); otherwise "omp.errors.rollbackConflict" and the file stays.
void omp_read_models_with_rollback(const std::filesystem::path& path, const std::optional<std::string>& snapshot,
                                   std::string_view written);

// Writes `new_text` when the file still holds `snapshot` ("omp.errors.fileTooLarge" for a text above 1 MiB,
// "omp.errors.externalChange" for a changed file; nothing is written either way), then runs `after_write`.
// When that step fails with an AppError the file is rolled back and the step's error passes, unless the
// rollback failed, whose error then passes instead. Any other exception rolls back as far as it can and
// continues.
void omp_commit_models_text(const std::filesystem::path& path, const std::optional<std::string>& snapshot,
                            std::string_view new_text, const std::function<void()>& after_write);

// One change of the entry `id` under the models lock (`entry` nullptr removes it):
// - an id the file does not hold, when it need not be new: only `after_write` runs;
// - an id the file holds, when it must be new: "omp.errors.duplicateProvider";
// - no models file but a "models.json" beside it: "omp.errors.legacyModelsJson";
// - otherwise the new text of `omp_write_provider`, committed with `after_write` as its step.
// Text that does not parse when the change starts is "omp.errors.manualEdit".
void omp_apply_provider_change(std::string_view id, const json::value* entry, bool must_be_new,
                               const std::function<void()>& after_write);

// Adds a provider that the file does not hold yet; no after-write step.
void omp_add_provider_to_live(std::string_view id, const json::value& entry);

}  // namespace vellmar::tools
