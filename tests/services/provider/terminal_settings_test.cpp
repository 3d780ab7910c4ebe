#include "services/provider/terminal_settings.h"

#include <gtest/gtest.h>

#include "support/helpers.h"

namespace {

using namespace vellmar;
using services::provider::copy_members_unless_excluded;

TEST(TerminalSettings, CopiedMembersKeepTheTargetsOrderAndSkipExcludedKeys) {
  json::object target = J(R"({"a":1,"b":2,"c":3})").get_object();
  const json::object source = J(R"({"new":true,"b":{"x":1},"skip":0,"a":null})").get_object();
  const json::object exclude = J(R"({"skip":"anything"})").get_object();
  copy_members_unless_excluded(source, target, &exclude);
  EXPECT_EQ(json::to_compact(target), R"({"a":null,"b":{"x":1},"c":3,"new":true})");

  copy_members_unless_excluded(J(R"({"skip":1})").get_object(), target);
  EXPECT_EQ(json::to_compact(target), R"({"a":null,"b":{"x":1},"c":3,"new":true,"skip":1})");
}

}  // namespace
