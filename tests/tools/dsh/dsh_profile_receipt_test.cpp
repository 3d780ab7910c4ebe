#include "tools/dsh/dsh_profile_receipt.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/dsh/dsh_config.h"

namespace receipt_test {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

TEST(DshProfileReceipt, CheckComparesProfilesOnDiskWithTheReceipt) {
  TempHome home;
  ScopedEnv env{"DSH_HOME", nullptr};
  EXPECT_FALSE(dsh_sync_receipt_check());  // no profile at all
  write_file(dsh_profile_patch_path("web"), "[]\n");
  write_file(dsh_profile_sync_receipt_path(), "");
  EXPECT_TRUE(dsh_sync_receipt_check());
  write_file(dsh_profile_sync_receipt_path(), R"( ["web"] )");
  EXPECT_FALSE(dsh_sync_receipt_check());
  write_file(dsh_profile_patch_path("acp"), "[]\n");
  EXPECT_TRUE(dsh_sync_receipt_check());
  for (const char* bad : {"{", R"({"web":1})", R"(["web",1])", R"(["web"] x)"}) {
    write_file(dsh_profile_sync_receipt_path(), bad);
    EXPECT_EQ(::error_of([] { dsh_sync_receipt_check(); }).text(), "Invalid DeepSeek Harness profile sync receipt") << bad;
  }
}

}  // namespace receipt_test
