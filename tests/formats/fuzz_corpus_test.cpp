// Runs the fuzz targets' checks over their seed corpus, so every build exercises them.
#include <gtest/gtest.h>

#define VELLMAR_FUZZ_NO_ENTRY
#define FUZZ_CHECK(cond)                                 \
  do {                                                   \
    if (!(cond)) {                                       \
      ADD_FAILURE() << "fuzz check failed: " << #cond;   \
      return;                                            \
    }                                                    \
  } while (0)
#include "../../fuzz/env_file.cpp"
#include "../../fuzz/jsonc_document.cpp"

#include <filesystem>

#include "support/temp_home.h"

namespace {

std::filesystem::path corpus(const char* name) {
  // From the fixtures folder (an absolute path the build passes in): __FILE__ may be relative to the
  // build folder when ccache rewrites paths.
  return (std::filesystem::path(VELLMAR_TEST_FIXTURES) / ".." / ".." / "fuzz" / "corpus" / name).lexically_normal();
}

template <typename Check>
void run_corpus(const char* name, Check check) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus(name))) {
    SCOPED_TRACE(entry.path().string());
    check(vellmar::testing::read_file(entry.path()));
    ++n;
  }
  EXPECT_GT(n, 0u);
}

TEST(FuzzCorpus, JsoncDocument) {
  run_corpus("jsonc_document", [](const std::string& input) {
    vellmar::fuzzing::check_jsonc_document(input);
    vellmar::fuzzing::check_json_document(input);
  });
}

TEST(FuzzCorpus, EnvFile) {
  run_corpus("env_file", [](const std::string& input) { vellmar::fuzzing::check_env_file(input); });
}

}  // namespace
