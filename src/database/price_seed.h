// The built-in model price list and the guarded corrections of older built-in prices.
#pragma once

#include <sqlite3.h>

#include <span>
#include <string_view>

namespace vellmar::database {

// Prices are US dollars per million tokens, kept as exact decimal texts.
struct DefaultModelPrice {
  std::string_view model_id;
  std::string_view display_name;
  std::string_view input;
  std::string_view output;
  std::string_view cache_read;
  std::string_view cache_creation;
};

struct PriceTuple {
  std::string_view input;
  std::string_view output;
  std::string_view cache_read;
  std::string_view cache_creation;
};

// Applied only while the row holds exactly `expected`.
struct PriceCorrection {
  std::string_view model_id;
  std::string_view display_name;
  PriceTuple updated;
  PriceTuple expected;
};

std::span<const DefaultModelPrice> default_model_prices();
std::span<const PriceCorrection> model_price_corrections();

// INSERT OR IGNORE of every default row (caller holds the lock).
void insert_default_model_pricing(sqlite3* db);
// The nocase index, then the insertion and the corrections inside the savepoint "seed_model_pricing".
void seed_model_pricing(sqlite3* db);

}  // namespace vellmar::database
