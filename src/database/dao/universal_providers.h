// The universal providers store: one JSON object of id to `UniversalProvider` under the settings key
// "universal_providers" (`UniversalProviderTable`). A save or delete reads,
// changes and writes the object under one hold of the connection lock, so two edits never lose one
// another; a stored value that does not read stops every edit and is left as it is.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/universal_provider.h"

namespace vellmar::database {

class Database;

inline constexpr std::string_view UNIVERSAL_PROVIDERS_KEY = "universal_providers";

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class UniversalProviderTable {
 public:
  explicit UniversalProviderTable(const Database& db) : db_(db) {}

  std::map<std::string, model::UniversalProvider> get_all_universal_providers() const;
  std::optional<model::UniversalProvider> get_universal_provider(std::string_view id) const;
  void save_universal_provider(const model::UniversalProvider& provider) const;
  bool delete_universal_provider(std::string_view id) const;
  void save_all_universal_providers(const std::map<std::string, model::UniversalProvider>& providers) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
