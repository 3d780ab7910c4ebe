// A prompt of one application: a named text, one of which the prompt service writes into the tool's
// prompt file. A prompt list is an ordered map from id to prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/record.h"

namespace vellmar::model {

struct Prompt {
  std::string id_;
  std::string name_;
  std::string content_;
  std::optional<std::string> description_;
  bool enabled_ = false;  // absent in JSON reads as false
  std::optional<std::int64_t> created_at_;  // Unix seconds
  std::optional<std::int64_t> updated_at_;

  bool operator==(const Prompt&) const = default;
};
VELLMAR_RECORD(Prompt);

}  // namespace vellmar::model
