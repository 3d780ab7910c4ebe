// The query of the redirect that ends the browser sign-in to the hosted account with a Google account
// (the OAuth 2.0 authorization response), as it reaches the sign-in's loopback listener.
#pragma once

#include "model/record.h"

#include <optional>
#include <string>
#include <string_view>

namespace vellmar::model {

struct GoogleCallbackQuery {
  std::string state_;                // the opaque value the sign-in put into its request
  std::optional<std::string> code_;   // on success
  std::optional<std::string> error_;  // when the user refused or the request failed

  bool operator==(const GoogleCallbackQuery&) const = default;
};
VELLMAR_RECORD(GoogleCallbackQuery);

// The listener answers a query that does not decode with status 400 and this text followed by the error.
inline constexpr std::string_view CALLBACK_QUERY_ERROR_PREFIX = "Failed to deserialize query string: ";

// Reads the query string (the request target after its first "?", empty when there is none) as
// application/x-www-form-urlencoded text. Other parameters are ignored; a known one given twice fails with
// "duplicate field `code`", a missing state with "missing field `state`" (DecodeError, no position).
GoogleCallbackQuery decode_google_callback_query(std::string_view query);

// The query part of a request target: what follows its first "?", or "".
std::string_view query_of_target(std::string_view target);

}  // namespace vellmar::model
