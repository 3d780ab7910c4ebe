// Digests used for names and content checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellmar::hashing {

// Lowercase hexadecimal SHA-256 of `bytes` (64 characters).
std::string sha256_hex(std::string_view bytes);

// The same for bytes that may be absent (a file that does not exist); absent stays absent.
std::optional<std::string> sha256_hex_opt(const std::optional<std::string>& bytes);

}  // namespace vellmar::hashing
