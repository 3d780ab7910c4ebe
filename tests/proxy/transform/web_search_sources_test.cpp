#include "proxy/transform/web_search_sources.h"

#include <gtest/gtest.h>

#include "support/helpers.h"

namespace {

using namespace vellmar;

TEST(WebSearchSources, OnlyObjectsWithANewTextUrlStay) {
  json::array in = J(R"([{"url":"https://a","title":"A"},{"url":"https://seen"},{"url":5},{"title":"none"},
                         "https://b",null,{"url":"https://c"}])")
                       .get_array();
  std::vector<json::value> sources(in.begin(), in.end());
  auto kept = proxy::keep_sources_with_new_url(sources, {"https://seen"});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(json::to_compact(kept[0]), R"({"url":"https://a","title":"A"})");
  EXPECT_EQ(json::to_compact(kept[1]), R"({"url":"https://c"})");
}

}  // namespace
