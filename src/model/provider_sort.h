// One provider's new place in its application's list, as the web UI sends a new order.
#pragma once

#include "model/record.h"

#include <cstddef>
#include <string>

namespace vellmar::model {

struct ProviderSortUpdate {
  std::string id_;
  std::size_t sort_index_ = 0;

  bool operator==(const ProviderSortUpdate&) const = default;
};
VELLMAR_RECORD(ProviderSortUpdate);

}  // namespace vellmar::model
