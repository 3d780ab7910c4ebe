// OpenClaw's plugin marketplace as the plugin catalogue lists it: the catalogue runs
// `openclaw plugins marketplace entries --json` (time limit below) and turns each element of the
// answer's "entries" array into a plugin entry.
#pragma once

#include <chrono>
#include <optional>

#include "core/json.h"
#include "model/plugin_entry.h"

namespace vellmar::tools {

inline constexpr std::chrono::seconds OPENCLAW_MARKETPLACE_LIST_TIMEOUT{90};

// The catalogue entry of one marketplace element: "id" (trimmed; an element without a non-blank text id
// is left out), "label" and "version" (trimmed, absent when blank or not a text), marketplace "clawhub",
// installable and not installed; `installedId` is the id's part after its last "/" when that differs
// from the id.
std::optional<model::PluginEntry> plugin_from_openclaw_catalog_entry(const json::value& entry);

}  // namespace vellmar::tools
