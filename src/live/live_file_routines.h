// Small shapers of JSON members that other writers put into the tools' live files.
#pragma once

#include <string_view>

#include "core/json.h"

namespace vellmar::live {

// The rows of WorkBuddy's models.json for one provider: non-object rows dropped; "id" first; "vendor",
// "url", "apiKey" and "api" filled from the provider's settings where the row lacks them and the settings
// hold a non-blank value; "name" taken from the vendor when missing or blank (removed when there is no
// vendor); "zqVarnelProviderId" last, holding the provider id.
json::array workbuddy_model_row(const json::array& rows, const json::value& settings, std::string_view provider_id);

// A new object with only the members "tools" and "timeout", in their order.
json::object keep_tools_and_timeout(const json::object& entry);

}  // namespace vellmar::live
