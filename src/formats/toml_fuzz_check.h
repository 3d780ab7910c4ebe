// The property the TOML round-trip fuzz target checks, also run by the tests over the seed corpus.
#pragma once

#include <string>
#include <string_view>

namespace vellmar::formats {

// Parses the input; when it is valid TOML, checks that rendering it untouched gives the input back, and
// that a few edits (set, nested set, replace, remove, a set inside an existing table) render a text
// that parses again to exactly the edited values. Returns an empty text when all holds, else what failed.
std::string toml_roundtrip_failure(std::string_view input);

}  // namespace vellmar::formats
