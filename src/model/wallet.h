// The hosted account service's wallet answer.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellmar::model {

struct Wallet {
  std::string kind_;  // "cash" is the kind the balance view shows
  bool enabled_ = false;
  std::string asset_;
  std::string available_atomic_;  // in the asset's smallest unit, as decimal text
  std::uint32_t scale_ = 0;       // decimal scale of `available_atomic_`

  bool operator==(const Wallet&) const = default;
};
VELLMAR_RECORD(Wallet);

struct Wallets {
  std::vector<Wallet> wallets_;

  bool operator==(const Wallets&) const = default;
};
VELLMAR_RECORD(Wallets);

}  // namespace vellmar::model
