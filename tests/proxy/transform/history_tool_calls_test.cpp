#include "proxy/transform/history_tool_calls.h"

#include <gtest/gtest.h>

#include "support/helpers.h"

namespace {

using namespace vellmar;
using proxy::convert_invalid_history_tool_call;
using proxy::HistoryCleaning;

const char* const history_note_head =
    "[Historical tool call with invalid arguments; context only, not a new tool invocation]\n";

TEST(HistoryToolCalls, CallsWithoutObjectArgumentsBecomeNotes) {
  HistoryCleaning state;
  state.current_position = 4;
  state.dropped_call_positions["c1"] = 1;  // dropped from an earlier message, seen again here
  state.dropped_call_positions["c2"] = 2;

  EXPECT_FALSE(convert_invalid_history_tool_call(
      J(R"({"id":"c1","type":"function","function":{"name":"run","arguments":"[1,2]"}})"), state));
  EXPECT_EQ(state.dropped_call_positions.at("c1"), 4u);
  ASSERT_EQ(state.notes.size(), 1u);
  EXPECT_EQ(state.notes[0], std::string(history_note_head) + "name: run\ncall_id: c1\narguments: [1,2]");

  // Kept: object arguments, a text holding an object, any other type; a text id leaves the map anyway.
  EXPECT_TRUE(convert_invalid_history_tool_call(
      J(R"({"id":"c2","type":"function","function":{"name":"a","arguments":"{\"x\":1}"}})"), state));
  EXPECT_FALSE(state.dropped_call_positions.contains("c2"));
  EXPECT_TRUE(convert_invalid_history_tool_call(J(R"({"type":"function","function":{"arguments":{}}})"), state));
  EXPECT_TRUE(convert_invalid_history_tool_call(J(R"({"type":"custom","function":{"arguments":"nope"}})"), state));
  EXPECT_TRUE(convert_invalid_history_tool_call(J(R"({"function":{"arguments":"nope"}})"), state));
  EXPECT_TRUE(convert_invalid_history_tool_call(J(R"("not an object")"), state));
  EXPECT_EQ(state.converted, 1u);

  // Without id and name; arguments absent, not JSON, or another value.
  struct Case {
    const char* call;
    const char* note_tail;
  };
  const Case cases[] = {
      {R"({"type":"function","function":{"arguments":"{oops"}})", "name: <unknown>\ncall_id: <missing>\narguments: {oops"},
      {R"({"type":"function","function":{"name":"n"}})", "name: n\ncall_id: <missing>\narguments: <missing>"},
      {R"({"id":"","type":"function","function":{"name":5,"arguments":[1,{"a":null}]}})",
       "name: <unknown>\ncall_id: \narguments: [1,{\"a\":null}]"},
      {R"({"id":7,"type":"function","function":{"arguments":"\"text\""}})",
       "name: <unknown>\ncall_id: <missing>\narguments: \"text\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const auto before = state.dropped_call_positions;
    EXPECT_FALSE(convert_invalid_history_tool_call(J(c.call), state));
    EXPECT_EQ(state.notes.back(), std::string(history_note_head) + c.note_tail);
    EXPECT_EQ(state.dropped_call_positions, before);
  }
  EXPECT_EQ(state.converted, 5u);
}

}  // namespace
