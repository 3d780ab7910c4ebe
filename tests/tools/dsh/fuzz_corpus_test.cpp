// Runs the DeepSeek Harness patch fuzz target's checks over its seed corpus, so every build exercises them.
#include <gtest/gtest.h>

#define VELLMAR_FUZZ_NO_ENTRY
#define FUZZ_CHECK(cond)                               \
  do {                                                 \
    if (!(cond)) {                                     \
      ADD_FAILURE() << "fuzz check failed: " << #cond; \
      return;                                          \
    }                                                  \
  } while (0)
#include "../../../fuzz/dsh_patch_splice.cpp"

#include <filesystem>

#include "support/temp_home.h"

namespace {

TEST(FuzzCorpus, DshPatchSplice) {
  auto dir = (std::filesystem::path(VELLMAR_TEST_FIXTURES) / ".." / ".." / "fuzz" / "corpus" / "dsh_patch_splice")
                 .lexically_normal();
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    vellmar::fuzzing::check_dsh_patch_splice(vellmar::testing::read_file(entry.path()));
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
