#include "tools/opencode/opencode_provider_remove.h"

#include "core/json.h"
#include "formats/jsonc_document.h"
#include "live/file_lock.h"
#include "tools/opencode/opencode_config.h"

namespace vellmar::tools {

void opencode_remove_provider(std::string_view id) {
  live::with_file_ops_lock(opencode_config_lock(), [&] {
    OpenCodeConfigDocument doc = opencode_read_config(get_opencode_config_path());
    json::value root = doc.document.current;
    json::object* obj = root.if_object();
    if (!obj) return;
    json::value* providers = obj->if_contains("provider");
    if (!providers || !providers->is_object() || !providers->get_object().contains(id)) return;
    providers->get_object().stable_erase(id);
    if (formats::jsonc_set_value(doc.document, root)) opencode_write_config(doc);
  });
}

}  // namespace vellmar::tools
