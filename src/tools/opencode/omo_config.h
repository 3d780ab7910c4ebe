// Where an OMO variant's configuration lives and how it is written and removed.
//
// The OMO variant may take its configuration from the "[opencode]" member of a shared file (".omo/omo.jsonc"
// or ".omo/omo.json" in a home directory); otherwise each variant has its own file in OpenCode's
// configuration directory (the first of its `file_names` that exists, else its `default_file_name`). A
// write also makes the variant's package an OpenCode plugin, a disable removes the variant's plugins.
//
// Both are guarded: every file they change is remembered, and when a later step fails each is put back,
// unless someone else changed it in the meantime.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "formats/jsonc_document.h"
#include "tools/opencode/omo_variants.h"

namespace vellmar::tools {

struct OmoConfigLocation {
  enum class Kind { SharedSection, VariantFile };
  Kind kind = Kind::VariantFile;
  std::filesystem::path path;
};

struct SharedOmoDocument {
  std::filesystem::path path;
  formats::JsoncDocument document;  // keeps the text it was read from for the conflict check
};

// One file an operation changed: its bytes before (none: it did not exist) and what the operation left
// (none: it deleted the file).
struct OmoFileSnapshot {
  std::filesystem::path path;
  std::optional<std::string> previous;
  std::optional<std::string> written;
};

// The directories searched for the shared file. A WSL distribution's home is only reachable through a
// Windows UNC path, so on this platform the list is the user's home.
std::vector<std::filesystem::path> omo_home_dirs(const std::filesystem::path& home,
                                                 const std::filesystem::path& opencode_dir);

// The shared file's text as a JSONC document with an object root. AppError Io, the document's errors, and
// Config "OMO config contains duplicate [opencode] sections".
SharedOmoDocument load_shared_omo_document(const std::filesystem::path& path);
// The first existing ".omo/omo.jsonc", ".omo/omo.json" of the home directories, loaded to check it; none
// for a variant other than "omo". A failed existence check is AppError Io naming the candidate.
std::optional<std::filesystem::path> find_shared_omo_file(const OmoVariant& variant,
                                                          std::span<const std::filesystem::path> homes);
// The shared file when there is one, else the first variant file that exists, else none.
std::optional<OmoConfigLocation> locate_omo_config(const OmoVariant& variant,
                                                   std::span<const std::filesystem::path> homes,
                                                   const std::filesystem::path& opencode_dir);

// The configuration object of the parts: "otherFields" members (when an object), then "agents", then
// "categories" (variants with categories); empty without parts.
json::object omo_config_object(const OmoVariant& variant, const std::optional<OmoProviderParts>& parts);

// Writes the document of a shared file when the file still holds the text it was loaded from (else Config
// "OMO config changed on disk. Please reload and try again."); answers the new text.
std::string save_shared_omo_document(const SharedOmoDocument& shared);
// Puts a changed file back while it still holds what was written (else Config "Config changed after ZQ
// Varnel wrote it; refusing to roll back <path>"): the previous bytes, or no file.
void restore_omo_file(const OmoFileSnapshot& snapshot);

// Writes the parts into the variant's configuration (the shared file's "[opencode]" member, an existing
// variant file, or a new default file as sorted two-space JSON), then adds the variant's plugin; the file
// is put back when the plugin step fails. Throws AppError.
void write_omo_config(const OmoVariant& variant, const std::optional<OmoProviderParts>& parts);
// Takes the variant's configuration away (the shared file's "[opencode]" member and every variant file),
// then removes its plugins; every change is put back when a step fails. Throws AppError.
void disable_current_omo_config(const OmoVariant& variant);

// OpenCode's root "plugin" list: adds `package` (once, replacing other entries of the OMO families), or
// removes the entries named by `names` (exactly or with "@..."), dropping a list left empty. Written only
// when changed; the remove answers whether it wrote.
void opencode_add_omo_plugin(std::string_view package);
bool opencode_remove_omo_plugins(std::span<const std::string_view> names);

}  // namespace vellmar::tools
