// One client's line in the diagnostics export, as the web UI reports it.
#pragma once

#include "model/record.h"

#include <optional>
#include <string>

namespace vellmar::model {

struct ClientDiagnostic {
  std::string id_;
  std::string status_;
  std::optional<std::string> version_;
  std::optional<std::string> source_;

  bool operator==(const ClientDiagnostic&) const = default;
};
VELLMAR_RECORD(ClientDiagnostic);

}  // namespace vellmar::model
