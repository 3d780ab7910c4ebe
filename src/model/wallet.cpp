#include "model/wallet.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(Wallet, "Wallet",
                   field<&Wallet::kind_>("kind"),
                   field<&Wallet::enabled_>("enabled"),
                   field<&Wallet::asset_>("asset"),
                   field<&Wallet::available_atomic_>("available_atomic"),
                   field<&Wallet::scale_>("scale"))

VELLMAR_RECORD_DEF(Wallets, "Wallets", field<&Wallets::wallets_>("wallets"))

}  // namespace vellmar::model
