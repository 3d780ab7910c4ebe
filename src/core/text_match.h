// Text routines other modules share: line-ending normalisation of a message, recognising files by their
// exact content, and the first usable timestamp of a list of JSON records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

namespace vellmar::text {

// Splits at "\n", drops one "\r" at the end of each line, and joins the lines with "\n". A final "\n"
// starts no empty last line, so a trailing line break disappears; a lone "\r" inside a line stays.
std::string normalize_newlines(std::string_view text);

// The paths `dir / name` of the pairs whose file, read as UTF-8 with "\r\n" turned into "\n", equals the
// expected content byte for byte; in list order. A file that cannot be read (or is not UTF-8) does not
// match.
std::vector<std::filesystem::path> find_managed_shims(
    const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& expected);

// The first counting candidate of the records in order: an object's "time", then its "time0", counting
// when it is a JSON integer within the signed 64-bit range (negative included). Anything else is passed
// over; none when nothing counts.
std::optional<std::int64_t> first_record_time(const std::vector<boost::json::value>& records);

}  // namespace vellmar::text
