// The credentials a Claude Desktop provider reaches its endpoint with. Claude Desktop is pointed at a
// provider (directly, or at the local proxy that forwards to it) only when the provider carries both.
#pragma once

#include "model/provider.h"

#include <string>

namespace vellmar::tools {

struct ClaudeDesktopDirectCredentials {
  std::string base_url_;
  std::string auth_token_;

  bool operator==(const ClaudeDesktopDirectCredentials&) const = default;
};

// The trimmed `ANTHROPIC_BASE_URL` and `ANTHROPIC_AUTH_TOKEN` of the provider's `env`. Throws AppError
// localized "claude_desktop.provider.env_missing" without an `env` object, "....base_url_missing" or
// "....auth_token_missing" when either is not a string that is non-blank after trimming.
ClaudeDesktopDirectCredentials claude_desktop_direct_credentials(const model::Provider& provider);

}  // namespace vellmar::tools
