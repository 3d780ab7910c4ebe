// `vellmar invoke` run in process on an empty home: the data directory and its log are created
// owner-only, the log is written, and stdout carries only the answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/run_vellmar.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace {

namespace fs = std::filesystem;
using vellmar::testing::run_vellmar;


TEST(InvokeInProcess, WritesTheLogOwnerOnlyAndKeepsStdoutForTheAnswer) {
  vellmar::testing::TempHome home;
  vellmar::testing::TempDir scratch;
  mode_t saved = ::umask(022);
  auto r = run_vellmar({"invoke", "get_init_error"}, scratch.path());
  ::umask(saved);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");

  fs::path data = home / ".vellmar";
  fs::path log = data / "logs" / "zq-varnel.log";
  ASSERT_TRUE(fs::exists(log));
  EXPECT_NE(vellmar::testing::read_file(log).find("=== Vellmar v"), std::string::npos);
  EXPECT_EQ(r.err.find("=== Vellmar v"), std::string::npos) << "info lines stay out of invoke's stderr";
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "logs"), 0700u);
  EXPECT_EQ(mode_of(log), 0600u);
}

}  // namespace
