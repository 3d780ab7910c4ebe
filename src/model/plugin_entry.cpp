#include "model/plugin_entry.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(PluginEntry, "PluginEntry",
                   field<&PluginEntry::id_>("id"),
                   field<&PluginEntry::name_>("name"),
                   field<&PluginEntry::marketplace_>("marketplace"),
                   field<&PluginEntry::display_name_>("displayName"),
                   field<&PluginEntry::version_>("version"),
                   field<&PluginEntry::description_>("description"),
                   field<&PluginEntry::category_>("category"),
                   field<&PluginEntry::installed_>("installed"),
                   field<&PluginEntry::enabled_>("enabled"),
                   field<&PluginEntry::scope_>("scope"),
                   field<&PluginEntry::project_path_>("projectPath"),
                   field<&PluginEntry::manageable_>("manageable"),
                   field<&PluginEntry::removable_>("removable"),
                   field<&PluginEntry::installable_>("installable"),
                   field<&PluginEntry::installed_id_>("installedId"),
                   field<&PluginEntry::catalog_id_>("catalogId"),
                   field<&PluginEntry::install_path_>("installPath"),
                   field<&PluginEntry::updated_at_>("updatedAt"))

}  // namespace vellmar::model
