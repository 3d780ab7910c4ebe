// Sections of OpenClaw's configuration (`openclaw.json`) that the system reads and rewrites: a provider's
// model entries with their cost, the agents' defaults with the default model and the model catalogue,
// and the tools section. Each record keeps every key it does not name, in reading order, and writes it
// back after its named keys, so an edit never drops what the tool or the user put there. Records that
// keep keys have only the object form.
#pragma once

#include "model/record.h"
#include "model/record_extras.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

struct OpenClawModelCost {
  double input_ = 0;
  double output_ = 0;
  json::object other_;  // the tool's other price entries

  bool operator==(const OpenClawModelCost&) const = default;
};
VELLMAR_RECORD(OpenClawModelCost);

// One model of an OpenClaw provider's "models" list.
struct OpenClawModelEntry {
  std::string id_;
  std::optional<std::string> name_;
  std::optional<std::string> alias_;
  std::optional<OpenClawModelCost> cost_;
  std::optional<std::uint32_t> context_window_;
  json::object other_;

  bool operator==(const OpenClawModelEntry&) const = default;
};
VELLMAR_RECORD(OpenClawModelEntry);

// The "model" entry of the agents' defaults.
struct OpenClawDefaultModel {
  std::string primary_;
  std::vector<std::string> fallbacks_;  // tried after `primary_`, in order
  json::object other_;

  bool operator==(const OpenClawDefaultModel&) const = default;
};
VELLMAR_RECORD(OpenClawDefaultModel);

// One entry of the agents' model catalogue ("models" of `agents.defaults`).
struct OpenClawModelCatalogEntry {
  std::optional<std::string> alias_;
  json::object other_;

  bool operator==(const OpenClawModelCatalogEntry&) const = default;
};
VELLMAR_RECORD(OpenClawModelCatalogEntry);

// The catalogue by model key, in the file's order.
using OpenClawModelCatalog = OrderedMap<OpenClawModelCatalogEntry>;

// `agents.defaults`.
struct OpenClawAgentsDefaults {
  std::optional<OpenClawDefaultModel> model_;
  std::optional<OpenClawModelCatalog> models_;
  json::object other_;

  bool operator==(const OpenClawAgentsDefaults&) const = default;
};
VELLMAR_RECORD(OpenClawAgentsDefaults);

// The top-level "tools" section: the tool profile and the allowed and denied tools.
struct OpenClawToolsConfig {
  std::optional<std::string> profile_;  // any text; the health check knows minimal, coding, messaging, full
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
  json::object other_;

  bool operator==(const OpenClawToolsConfig&) const = default;
};
VELLMAR_RECORD(OpenClawToolsConfig);

}  // namespace vellmar::model
