// The universal providers store: one JSON object of id to `UniversalProvider` under the settings key
// "universal_providers" (operations declared on `Database` in database.h). A save or delete reads,
// changes and writes the object under one hold of the connection lock, so two edits never lose one
// another; a stored value that does not read stops every edit and is left as it is.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "database/database.h"
#include "model/universal_provider.h"

namespace vellmar::database {

inline constexpr std::string_view UNIVERSAL_PROVIDERS_KEY = "universal_providers";

}  // namespace vellmar::database
