#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/toml_edit.h"
#include "formats/toml_fuzz_check.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace vellmar::formats;

namespace {

fs::path corpus_dir() {
  return (fs::path(VELLMAR_TEST_FIXTURES) / ".." / ".." / "fuzz" / "corpus" / "toml_roundtrip").lexically_normal();
}

std::string to_crlf(const std::string& s) {
  std::string out;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\n' && (k == 0 || s[k - 1] != '\r')) out += '\r';
    out += s[k];
  }
  return out;
}

}  // namespace

// Every seed of the fuzz corpus, and its CRLF and byte-order-mark variants, renders byte-identical when
// untouched, and edits of it read back as edited.
TEST(TomlRoundTrip, SeedCorpusHoldsTheFuzzProperty) {
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(corpus_dir())) {
    std::string text = vellmar::testing::read_file(entry.path());
    ++files;
    std::string bom = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text : "\xEF\xBB\xBF" + text;
    for (const std::string& variant : {text, to_crlf(text), bom}) {
      // Every seed is valid TOML: a parse failure here would hide the round trip.
      EXPECT_NO_THROW(TomlDocument::parse(variant)) << entry.path();
      EXPECT_EQ(toml_roundtrip_failure(variant), "") << entry.path();
    }
  }
  EXPECT_GE(files, 8u);
}
