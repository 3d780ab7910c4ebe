// The small model records of a ZCode provider configuration: a model's token limits and its input and
// output kinds. Keys not named here are ignored.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

struct ZCodeModelLimit {
  std::optional<std::uint64_t> context_;  // context window in tokens
  std::optional<std::uint64_t> output_;   // largest output in tokens

  bool operator==(const ZCodeModelLimit&) const = default;
};
VELLMAR_RECORD(ZCodeModelLimit);

struct ZCodeModelModalities {
  std::vector<std::string> input_;
  std::vector<std::string> output_;

  bool operator==(const ZCodeModelModalities&) const = default;
};
VELLMAR_RECORD(ZCodeModelModalities);

}  // namespace vellmar::model
