// Digests used for names and content checks.
#pragma once

#include <string>
#include <string_view>

namespace vellmar::hashing {

// Lowercase hexadecimal SHA-256 of `bytes` (64 characters).
std::string sha256_hex(std::string_view bytes);

}  // namespace vellmar::hashing
