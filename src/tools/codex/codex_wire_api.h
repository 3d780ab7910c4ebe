// Which API family a Codex provider's endpoint speaks. The answer decides whether Codex's web search tool
// is switched off in the written configuration and how models are published to Codex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/provider.h"

namespace vellmar::tools {

// The codes are stable: do not renumber.
enum class CodexWireApi : std::uint8_t {
  Chat = 0,       // OpenAI Chat Completions (the default)
  Copilot = 1,    // a GitHub Copilot provider
  Responses = 2,  // OpenAI Responses
  Anthropic = 3,  // Anthropic Messages
};

// First match wins: the official ChatGPT login or an xAI account gives Responses; a Copilot account gives
// Copilot; an Anthropic format (option `apiFormat`, else settings `api_format`/`apiFormat`; compared
// lower-cased) gives Anthropic; a base URL on one of the vendor hosts that speak Responses
// (not a chat-completions URL, not a "/paas/v4" one) gives Responses; else the format string decides:
// exactly "openai_responses" Responses, exactly "anthropic" Anthropic, anything else Chat.
CodexWireApi provider_codex_wire_api(const model::Provider& provider);

// The URL without trailing "/" and lower-cased is longer than 16 characters and ends with "/chat/completions".
bool url_ends_with_chat_completions(std::string_view url);

// The URL's host (scheme removed, cut at the first "/", "?" or "#", and at a port), lower-cased, equals
// `domain` or ends with "." + `domain`.
bool url_host_matches_domain(std::string_view url, std::string_view domain);

// The base URL a provider names: `base_url` of its `config` text, else the settings' `base_url`, else
// `baseURL`; trimmed, non-blank.
std::optional<std::string> codex_provider_base_url(const model::Provider& provider);

// The web search tool must be switched off for this provider: its wire API is Copilot or Anthropic, or it is
// Responses, its settings declare models for its own catalogue, and its `config` text's top-level base URL
// is on a vendor host without the tool or its model (after the last "/") starts with a vendor prefix.
bool codex_web_search_unsupported(const model::Provider& provider, CodexWireApi wire);

}  // namespace vellmar::tools
