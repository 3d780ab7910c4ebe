// The sources of a web search in a Responses answer, as they become an Anthropic web-search result.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace vellmar::proxy {

// The values, in order, that are objects whose "url" is a text not in `seen_urls`; everything else
// (non-objects, a missing or non-text "url", a URL already seen) is dropped.
std::vector<json::value> keep_sources_with_new_url(const std::vector<json::value>& sources,
                                                   const std::unordered_set<std::string>& seen_urls);

}  // namespace vellmar::proxy
