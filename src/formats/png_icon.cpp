#include "formats/png_icon.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "core/error.h"

namespace vellmar::formats {

namespace {

constexpr std::array<signed char, 256> base64_values() {
  std::array<signed char, 256> table{};
  table.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr std::array<signed char, 256> BASE64_VALUES = base64_values();

struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
};

void png_icon_read(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->size - src->at) png_error(png, "truncated");
  std::memcpy(out, src->data + src->at, length);
  src->at += length;
}

void png_icon_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_icon_warning(png_structp, png_const_charp) {}

// Decodes the whole image (header, every row of the first frame, the stream's end) under the memory limit
// and the size rule. libpng reports failures by longjmp, so nothing with a destructor starts its life
// between setjmp and the end of decoding.
bool decodes_as_small_png(const std::string& bytes) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_icon_error, png_icon_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &source, png_icon_read);
    png_set_chunk_malloc_max(png, PNG_ICON_DECODER_MEMORY);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width >= 1 && width <= PNG_ICON_MAX_SIDE && height >= 1 && height <= PNG_ICON_MAX_SIDE) {
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      const std::size_t row_bytes = png_get_rowbytes(png, info);
      if (row_bytes * height <= PNG_ICON_DECODER_MEMORY) {
        pixels.resize(row_bytes * height);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        ok = true;
      }
    }
  } else {
    ok = false;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace

std::optional<std::string> decode_canonical_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v = 0;
      if (c == '=') {
        if (!last || k < 4 - padding) return std::nullopt;  // "=" only as the final padding
      } else {
        v = BASE64_VALUES[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    const std::size_t keep = last ? 3 - padding : 3;
    const std::uint32_t unused = last && padding ? (padding == 1 ? group & 0xFF : group & 0xFFFF) : 0;
    if (unused != 0) return std::nullopt;  // not the canonical encoding
    for (std::size_t k = 0; k < keep; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}

bool is_valid_png_icon_data_url(std::string_view text) {
  if (text.size() < PNG_DATA_URL_PREFIX.size() || text.size() > PNG_ICON_MAX_URL_BYTES) return false;
  if (!text.starts_with(PNG_DATA_URL_PREFIX)) return false;
  std::optional<std::string> bytes = decode_canonical_base64(text.substr(PNG_DATA_URL_PREFIX.size()));
  if (!bytes) return false;
  return decodes_as_small_png(*bytes);
}

bool is_inline_icon(std::string_view icon) { return icon.size() >= 5 && icon.starts_with("data:"); }

void validate_provider_icon(const std::optional<std::string>& icon) {
  if (!icon || !is_inline_icon(*icon)) return;
  if (!is_valid_png_icon_data_url(*icon))
    throw AppError::localized("provider.icon.invalid", "自定义图标无效，请重新上传",
                              "The custom icon is invalid, please upload it again");
}

}  // namespace vellmar::formats
