// Inline icons: a provider's icon is either a built-in icon name or a PNG given as a data URL. The check
// here is the one every place that accepts an inline icon applies (provider records, the icon library,
// the clean-up of imported data).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::formats {

inline constexpr std::string_view PNG_DATA_URL_PREFIX = "data:image/png;base64,";
inline constexpr std::size_t PNG_ICON_MAX_URL_BYTES = 65'536;       // prefix included
inline constexpr std::size_t PNG_ICON_DECODER_MEMORY = 1'048'576;  // bytes the decoder may allocate
inline constexpr std::size_t PNG_ICON_MAX_SIDE = 256;               // pixels, width and height

// Standard base64 in canonical form: the standard alphabet, "=" padding to a multiple of four, and zero
// bits in the unused tail of the last group. None for anything else.
std::optional<std::string> decode_canonical_base64(std::string_view text);

// Whether `text` is an acceptable inline icon: 22 to 65,536 bytes, the PNG data-URL prefix, canonical
// base64, and a complete PNG of 1 to 256 pixels on each side that decodes within the memory limit. Never
// throws.
bool is_valid_png_icon_data_url(std::string_view text);

// Whether a provider's icon text must pass the PNG check: at least 5 bytes beginning with "data:" (anything
// else names a built-in icon).
bool is_inline_icon(std::string_view icon);

// The icon check of a stored provider (or universal provider): absent and built-in names pass; an inline
// icon must pass is_valid_png_icon_data_url. Throws AppError localized "provider.icon.invalid".
void validate_provider_icon(const std::optional<std::string>& icon);

}  // namespace vellmar::formats
