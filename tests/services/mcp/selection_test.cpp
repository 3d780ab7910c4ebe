#include <gtest/gtest.h>

#include <limits>

#include "services/mcp/selection.h"
#include "support/mcp_fixture.h"

namespace vellmar::mcp {
using namespace vellmar::services::mcp;
namespace {

using test::make_server;

json::array array_of(std::string_view text) { return json::parse(text).as_array(); }

std::vector<std::string> ids_of(const std::vector<model::McpServer>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.id_);
  return out;
}

TEST(SelectServersByIds, KeepsStoredOrderAndExactIds) {
  database::OrderedMap<model::McpServer> stored;
  for (const char* id : {"alpha", "beta", "gamma"}) stored.insert_or_assign(id, make_server(id, R"({"command":"x"})"));

  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids_of(select_servers_by_ids(stored, Ids{"gamma", "alpha"})), (Ids{"alpha", "gamma"}));
  EXPECT_EQ(ids_of(select_servers_by_ids(stored, Ids{})), Ids{});
  // Unknown ids, other letter case and repeats select nothing extra.
  EXPECT_EQ(ids_of(select_servers_by_ids(stored, Ids{"Beta", "delta", "beta", "beta"})), Ids{"beta"});
  EXPECT_EQ(select_servers_by_ids(stored, Ids{"beta"}).front(), *stored.find("beta"));
}

TEST(CollectTextParts, TakesObjectTextsAndStrings) {
  auto parts = array_of(R"([{"type":"text","text":"first"}, "second", 3, "", {"text":""}, {"text":7},
                            {"type":"image"}, null, ["nested"], {"text":"third"}])");
  auto texts = collect_text_parts(parts);
  EXPECT_EQ(texts, (std::vector<std::string_view>{"first", "second", "third"}));
  // Borrowed: the views point into the array.
  EXPECT_EQ(texts[1].data(), parts[1].get_string().data());
  EXPECT_TRUE(collect_text_parts(json::array{}).empty());
}

TEST(ParseVersionNumbers, Cases) {
  using V = std::vector<std::uint64_t>;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view core;
    V want;
  };
  const Case cases[] = {
      {"1.2.x", {1, 2, 0}},
      {"0.130.0", {0, 130, 0}},
      {"999999999999999999999", {0}},  // 21 nines overflow
      {"18446744073709551615", {max}},
      {"18446744073709551616", {0}},
      {"+7.+.-", {7, 0, 0}},
      {"1.-2.3a", {1, 0, 0}},
      {"1..2.", {1, 0, 2, 0}},
      {"", {0}},
      {" 1", {0}},
      {"++1", {0}},
      {"007", {7}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_numbers(c.core), c.want) << c.core;
}

TEST(CollectModelIds, UsesTheEntryIdRule) {
  auto entries = array_of(R"([
      {"slug":"s1","id":"i1"},
      {"slug":"","id":"i2"},
      {"slug":5,"id":"i3","name":"models/n3"},
      {"name":"models/n4"},
      {"name":"models/"},
      {"name":"n6"},
      {"id":""},
      "plain",
      {"id":"i9"}])");
  EXPECT_EQ(collect_model_ids(entries), (std::vector<std::string>{"s1", "i2", "i3", "n4", "i9"}));
}

TEST(CollectDonePlannerSteps, KeepsDonePlannerResponsesTheCheckAccepts) {
  auto steps = array_of(R"([
      {"type":"PLANNER_RESPONSE","status":"DONE","step_index":1},
      {"type":"PLANNER_RESPONSE","status":"RUNNING","step_index":2},
      {"type":"PLANNER_RESPONSE","status":"done","step_index":3},
      {"type":"TOOL_CALL","status":"DONE","step_index":4},
      {"type":"PLANNER_RESPONSE","step_index":5},
      {"type":"PLANNER_RESPONSE","status":"DONE","step_index":6,"skip":true},
      {"type":"PLANNER_RESPONSE","status":"DONE","step_index":7},
      "PLANNER_RESPONSE"])");
  std::vector<std::uint64_t> asked;
  auto accept = [&](const json::value& step) -> std::optional<std::uint64_t> {
    auto index = step.at("step_index").to_number<std::uint64_t>();
    asked.push_back(index);
    if (step.as_object().contains("skip")) return std::nullopt;
    return index * 10;
  };
  EXPECT_EQ(collect_done_planner_steps(steps, accept), (std::vector<std::uint64_t>{10, 70}));
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 6, 7}));  // only the done planner responses are checked
}

}  // namespace
}  // namespace vellmar::mcp
