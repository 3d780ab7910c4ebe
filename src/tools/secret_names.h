// Names that look like they hold a credential (API keys, tokens, passwords, cookies, headers). Common
// configuration snippets leave such variables and keys out, so a shared snippet never carries a secret.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

// Compared upper-cased (ASCII letters): one of the bare names ("API_KEY", "TOKEN", ...), a name ending in
// a credential suffix ("_KEY", "_TOKEN", "_PAT", "_PASS", ...) or containing a credential word ("SECRET",
// "PASSWORD", "COOKIE", "AUTHORIZATION", ...).
bool is_secret_env_name(std::string_view name);

// A JSON snippet's text: "{}" for an empty object, otherwise two-space pretty JSON without a final newline.
std::string snippet_json_text(const json::value& value);

}  // namespace vellmar::tools
