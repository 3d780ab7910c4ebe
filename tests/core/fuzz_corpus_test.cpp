// Runs the JSON fuzz target's checks over its seed corpus, so CI exercises them without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

#define LLVMFuzzerTestOneInput fuzz_json_roundtrip
#include "../../fuzz/json_roundtrip.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, JsonRoundTrip) {
  std::filesystem::path dir = std::filesystem::path(VELLMAR_TEST_FIXTURES).parent_path().parent_path() / "fuzz" /
                              "corpus" / "json_roundtrip";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string data = vellmar::testing::read_file(entry.path());
    EXPECT_EQ(fuzz_json_roundtrip(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0);
    ++files;
  }
  EXPECT_GT(files, 0);
}
