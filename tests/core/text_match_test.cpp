// Line-ending normalisation, shim recognition by content and the first record time.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/text_match.h"
#include "support/temp_home.h"

namespace vellmar::text {
namespace {

TEST(NormalizeNewlines, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb"},
      {"a\n\nb", "a\n\nb"},
      {"", ""},
      {"a\rb\n", "a\rb"},
      {"\n", ""},
      {"\n\n", "\n"},
      {"a\r\n\r\nb", "a\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_newlines(c.in), c.out) << c.in;
}

TEST(FindManagedShims, MatchesByExactContentInListOrder) {
  vellmar::testing::TempDir dir;
  const std::string sh = "#!/bin/sh\nexec \"$(dirname \"$0\")/opencode\" \"$@\"\n";
  const std::string cmd = "@echo off\n\"%~dp0opencode.exe\" %*\nexit /b %errorlevel%\n";
  vellmar::testing::write_file(dir / "opencode2", "#!/bin/sh\r\nexec \"$(dirname \"$0\")/opencode\" \"$@\"\r\n");
  vellmar::testing::write_file(dir / "opencode2.cmd", cmd);
  vellmar::testing::write_file(dir / "spaced", sh + " ");
  vellmar::testing::write_file(dir / "latin1", "\xff\xfe");
  std::filesystem::create_directory(dir / "a-dir");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"opencode2.cmd", cmd}, {"missing", sh}, {"spaced", sh}, {"latin1", "\xff\xfe"}, {"a-dir", ""}, {"opencode2", sh}};
  EXPECT_EQ(find_managed_shims(dir.path(), expected),
            (std::vector<std::filesystem::path>{dir / "opencode2.cmd", dir / "opencode2"}));
}

TEST(FirstRecordTime, FirstCountingCandidate) {
  namespace bj = boost::json;
  struct Case {
    const char* records;
    std::optional<std::int64_t> time;
  } cases[] = {
      {R"([{"time": 1.5, "time0": 42}])", 42},
      {R"([{"time": -3, "time0": 7}])", -3},
      {R"([{"time": "5"}, {"time0": 9}])", 9},
      {R"([7, null, {"time": 18446744073709551615}, {"time": 9223372036854775807}])", 9223372036854775807LL},
      {R"([{"other": 1}, [1]])", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    bj::array arr = bj::parse(c.records).as_array();
    std::vector<bj::value> records(arr.begin(), arr.end());
    EXPECT_EQ(first_record_time(records), c.time) << c.records;
  }
}

}  // namespace
}  // namespace vellmar::text
