// The records as the commands take them: one argument of the call's argument object, with the texts a
// bad argument answers.
#include <gtest/gtest.h>

#include "model/openclaw.h"
#include "model/pricing.h"
#include "model/provider_sort.h"
#include "model/tool_args.h"
#include "model/tray_panel.h"
#include "record_check.h"

#include <map>

using namespace vellmar::model;
namespace json = vellmar::json;

namespace {
template <class T>
std::string arg_error(std::string_view args, std::string_view command, std::string_view name) {
  try {
    decode_arg<T>(json::parse(args).as_object(), command, name);
  } catch (const DecodeError& e) {
    return e.display();
  }
  return "";
}
}  // namespace

TEST(CommandArgumentRecords, BadArgumentsNameTheArgumentAndCommand) {
  struct Case {
    std::string got;
    std::string want;
  };
  using WslByTool = std::optional<std::map<std::string, WslShellPreferenceInput>>;
  for (const Case& c : std::vector<Case>{
           {arg_error<PanelLayout>(R"({"layout":{"seq":-1,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":[]}})",
                                   "tray_panel_layout", "layout"),
            "invalid args `layout` for command `tray_panel_layout`: invalid value: integer `-1`, expected u64"},
           {arg_error<PanelLayout>("{}", "tray_panel_layout", "layout"),
            "invalid args `layout` for command `tray_panel_layout`: command tray_panel_layout missing required key layout"},
           {arg_error<std::vector<ProviderSortUpdate>>(R"({"updates":[{"id":"a","sortIndex":0},{}]})",
                                                       "update_providers_sort_order", "updates"),
            "invalid args `updates` for command `update_providers_sort_order`: missing field `id`"},
           {arg_error<std::vector<EnvConflict>>(R"({"conflicts":[{"varName":"N","varValue":"v","sourceType":"system"}]})",
                                                "delete_env_vars", "conflicts"),
            "invalid args `conflicts` for command `delete_env_vars`: missing field `sourcePath`"},
           {arg_error<WslByTool>(R"({"wslShellByTool":{"codex":"bash"}})", "get_tool_versions", "wslShellByTool"),
            "invalid args `wslShellByTool` for command `get_tool_versions`: invalid type: string \"bash\", expected struct "
            "WslShellPreferenceInput"},
           {arg_error<OpenClawToolsConfig>(R"({"tools":{"allow":null}})", "set_openclaw_tools", "tools"),
            "invalid args `tools` for command `set_openclaw_tools`: invalid type: null, expected a sequence"},
           {arg_error<OpenClawModelCatalog>(R"({"catalog":{"m":{"alias":5}}})", "set_openclaw_model_catalog", "catalog"),
            "invalid args `catalog` for command `set_openclaw_model_catalog`: invalid type: integer `5`, expected a string"},
           {arg_error<OpenClawAgentsDefaults>(R"({"defaults":[]})", "set_openclaw_agents_defaults", "defaults"),
            "invalid args `defaults` for command `set_openclaw_agents_defaults`: invalid type: sequence, expected struct "
            "OpenClawAgentsDefaults"},
           {arg_error<std::vector<ModelPricingInfo>>(R"({"entries":[["m","M","1","2","3"]]})", "update_model_pricing_batch",
                                                     "entries"),
            "invalid args `entries` for command `update_model_pricing_batch`: invalid length 5, expected struct "
            "ModelPricingInfo with 6 elements"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
  // no preferences at all: missing or null
  EXPECT_FALSE((decode_arg<std::optional<std::map<std::string, WslShellPreferenceInput>>>(json::object{}, "get_tool_versions",
                                                                                           "wslShellByTool")));
}
