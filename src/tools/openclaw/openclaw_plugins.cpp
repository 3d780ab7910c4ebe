#include "tools/openclaw/openclaw_plugins.h"

#include <string>
#include <string_view>

#include "core/text.h"

namespace vellmar::tools {

namespace {

std::optional<std::string> openclaw_plugin_text(const json::object& entry, std::string_view key) {
  const json::value* v = entry.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(std::string_view(v->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<model::PluginEntry> plugin_from_openclaw_catalog_entry(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::object& obj = entry.get_object();
  std::optional<std::string> id = openclaw_plugin_text(obj, "id");
  if (!id) return std::nullopt;

  model::PluginEntry out;
  out.id_ = *id;
  out.name_ = *id;
  out.marketplace_ = "clawhub";
  out.display_name_ = openclaw_plugin_text(obj, "label");
  out.version_ = openclaw_plugin_text(obj, "version");
  const std::size_t slash = id->rfind('/');
  if (slash != std::string::npos) out.installed_id_ = id->substr(slash + 1);
  out.installed_ = false;
  out.enabled_ = false;
  out.manageable_ = true;
  out.removable_ = true;
  out.installable_ = true;
  return out;
}

}  // namespace vellmar::tools
