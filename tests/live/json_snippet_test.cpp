#include "live/json_snippet.h"

#include <gtest/gtest.h>

#include "live/live_file_routines.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::live;

TEST(JsonSnippet, Subtract) {
  struct Case {
    const char* target;
    const char* snippet;
    const char* expected;
  } cases[] = {
      {R"({"a":1,"b":[1,2,3],"t":{"x":1,"y":2}})", R"({"a":1,"b":[2],"t":{"x":1}})", R"({"b":[1,3],"t":{"y":2}})"},
      {R"({"a":1,"b":[1,2,3],"t":{"x":1,"y":2}})", R"({"t":{"x":1,"y":2}})", R"({"a":1,"b":[1,2,3]})"},
      {R"({"b":[1,2,1]})", R"({"b":[1,1]})", R"({"b":[2]})"},
      {R"({"b":[1,1]})", R"({"b":[1,1]})", R"({})"},
      {R"({"n":null,"m":0})", R"({"n":null,"m":null})", R"({"m":0})"},
      {R"({"a":{},"b":{"k":1}})", R"({"a":{},"b":{}})", R"({"b":{"k":1}})"},
      {R"({"a":1.0,"c":"x"})", R"({"a":1,"c":{"x":1}})", R"({"a":1.0,"c":"x"})"},
      {R"({"a":[1]})", R"({"a":1})", R"({"a":[1]})"},
  };
  for (const auto& c : cases) {
    json::value t = J(c.target);
    subtract_json_snippet(t, J(c.snippet));
    EXPECT_EQ(json::to_compact(t), c.expected) << c.target << " - " << c.snippet;
  }
  json::value not_object = J("[1]");
  subtract_json_snippet(not_object, J("[1]"));
  EXPECT_EQ(json::to_compact(not_object), "[1]");
}

TEST(JsonSnippet, Contains) {
  EXPECT_TRUE(json_value_contains(J("[1,2,1]"), J("[1,1]")));
  EXPECT_FALSE(json_value_contains(J("[1,2]"), J("[1,1]")));
  EXPECT_FALSE(json_value_contains(J("1"), J("1.0")));
  EXPECT_FALSE(json_value_contains(J("1.0"), J("1")));
  EXPECT_TRUE(json_value_contains(J(R"({"a":{"b":1,"c":2},"d":3})"), J(R"({"a":{"b":1}})")));
  EXPECT_TRUE(json_value_contains(J(R"({"x":1})"), J("{}")));
  EXPECT_FALSE(json_value_contains(J("[]"), J("{}")));
}

TEST(LiveFileRoutines, WorkbuddyModelRows) {
  json::value settings = J(R"({"vendor":"Acme","url":"https://a","apiKey":"k","api":"  "})");
  json::array rows = J(R"([
    {"name":"m1","zqVarnelProviderId":"old","id":"m1-id"},
    {"id":"m2","url":""},
    "text", [1],
    {"id":"m3","name":" ","vendor":null,"extra":1,"last":2}
  ])").as_array();
  auto out = workbuddy_model_row(rows, settings, "p1");
  // m3 has neither name nor vendor: "name" goes and the last member (apiKey) takes its place.
  EXPECT_EQ(json::to_compact(out),
            R"([{"id":"m1-id","name":"m1","vendor":"Acme","url":"https://a","apiKey":"k","zqVarnelProviderId":"p1"},)"
            R"({"id":"m2","url":"","vendor":"Acme","apiKey":"k","name":"Acme","zqVarnelProviderId":"p1"},)"
            R"({"id":"m3","apiKey":"k","vendor":null,"extra":1,"last":2,"url":"https://a","zqVarnelProviderId":"p1"}])");
  auto bare = workbuddy_model_row(J(R"([{"id":"x","name":""}])").as_array(), J("[]"), "p2");
  EXPECT_EQ(json::to_compact(bare), R"([{"id":"x","zqVarnelProviderId":"p2"}])");
}

TEST(LiveFileRoutines, KeepToolsAndTimeout) {
  EXPECT_EQ(json::to_compact(keep_tools_and_timeout(
                J(R"({"command":"x","timeout":5,"env":{},"tools":["*"]})").as_object())),
            R"({"timeout":5,"tools":["*"]})");
  EXPECT_EQ(json::to_compact(keep_tools_and_timeout(J(R"({"a":1})").as_object())), "{}");
}

}  // namespace
