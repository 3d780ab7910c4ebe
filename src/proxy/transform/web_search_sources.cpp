#include "proxy/transform/web_search_sources.h"

namespace vellmar::proxy {

std::vector<json::value> keep_sources_with_new_url(const std::vector<json::value>& sources,
                                                   const std::unordered_set<std::string>& seen_urls) {
  std::vector<json::value> kept;
  for (const json::value& source : sources) {
    if (!source.is_object()) continue;
    const json::value* url = source.get_object().if_contains("url");
    if (url == nullptr || !url->is_string()) continue;
    if (seen_urls.contains(std::string(url->get_string()))) continue;
    kept.push_back(source);
  }
  return kept;
}

}  // namespace vellmar::proxy
