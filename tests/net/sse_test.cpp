#include "net/sse.h"

#include <gtest/gtest.h>

namespace vellmar::net {
namespace {

TEST(SseParser, SplitsEventsAcrossChunksAndLineEnds) {
  SseParser p;
  p.feed("event: endpoint\r\ndata: /m?x=1\r");
  EXPECT_FALSE(p.next());
  p.feed("\n\r\n: comment\ndata: a\ndata:b\nid: 7\n\n");
  p.feed("event: endpoint\n\n");
  auto e1 = p.next();
  ASSERT_TRUE(e1);
  EXPECT_EQ(e1->event, "endpoint");
  EXPECT_EQ(e1->data, "/m?x=1");
  auto e2 = p.next();
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->event, "");
  EXPECT_EQ(e2->data, "a\nb");
  EXPECT_EQ(e2->id, "7");
  auto e3 = p.next();
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3->data, std::nullopt);
  EXPECT_FALSE(p.next());
}

}  // namespace
}  // namespace vellmar::net
