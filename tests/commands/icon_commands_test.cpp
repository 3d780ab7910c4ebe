// The icon library commands as `vellmar invoke` runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "support/png_fixture.h"
#include "support/run_vellmar.h"
#include "support/temp_home.h"

namespace vellmar::commands {
namespace {

using testing::RunResult;

RunResult invoke_icons(const testing::TempHome& home, std::vector<std::string> args) {
  args.insert(args.begin(), "invoke");
  return testing::run_vellmar(args, home.path());
}

TEST(IconCommands, AddRenameDeleteRoundTrip) {
  testing::TempHome home;
  RunResult r = invoke_icons(home, {"get_custom_icons"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");

  const std::string data = testing::png_data_url(4, 4);
  r = invoke_icons(home, {"add_custom_icon", json::to_compact(json::value{{"name", " Logo "}, {"data", data}})});
  ASSERT_EQ(r.code, 0) << r.err;
  const json::value added = json::parse(r.out);
  EXPECT_EQ(added.at("existed"), json::value(false));
  EXPECT_EQ(added.at("icon").at("name"), json::value("Logo"));
  const std::string id(added.at("icon").at("id").as_string());

  r = invoke_icons(home, {"rename_custom_icon", json::to_compact(json::value{{"id", id}, {"name", "Brand"}})});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).at("name"), json::value("Brand"));

  r = invoke_icons(home, {"add_custom_icon", R"({"name":"x","data":"data:image/jpeg;base64,AAAA"})"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE((r.out + r.err).find("自定义图标无效，请重新上传"), std::string::npos) << r.out << r.err;

  r = invoke_icons(home, {"delete_custom_icon", json::to_compact(json::value{{"id", id}})});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  r = invoke_icons(home, {"get_custom_icons"});
  EXPECT_EQ(r.out, "[]\n");
}

}  // namespace
}  // namespace vellmar::commands
