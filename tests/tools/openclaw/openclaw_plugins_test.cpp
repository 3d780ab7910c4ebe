#include "tools/openclaw/openclaw_plugins.h"

#include <gtest/gtest.h>

#include "support/helpers.h"

namespace {

using namespace vellmar;
using tools::plugin_from_openclaw_catalog_entry;

TEST(OpenClawPlugins, MarketplaceEntriesBecomeCatalogueEntries) {
  auto entry = plugin_from_openclaw_catalog_entry(
      J(R"({"id":" org/pack/tool ","label":"  Tool Label ","version":"","extra":1})"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(model::to_text(*entry),
            R"({"id":"org/pack/tool","name":"org/pack/tool","marketplace":"clawhub","displayName":"Tool Label",)"
            R"("installed":false,"enabled":false,"manageable":true,"removable":true,"installable":true,)"
            R"("installedId":"tool"})");

  auto plain = plugin_from_openclaw_catalog_entry(J(R"({"id":"solo","version":" 1.2 ","label":7})"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->installed_id_);
  EXPECT_FALSE(plain->display_name_);
  EXPECT_EQ(plain->version_, "1.2");
  EXPECT_EQ(plugin_from_openclaw_catalog_entry(J(R"({"id":"dir/"})"))->installed_id_, "");

  for (const char* left_out : {R"({"id":"   "})", R"({"id":5})", R"({"label":"x"})", R"("solo")", "null"}) {
    EXPECT_FALSE(plugin_from_openclaw_catalog_entry(J(left_out))) << left_out;
  }
}

}  // namespace
