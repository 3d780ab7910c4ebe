#include "formats/png_icon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/helpers.h"
#include "support/png_fixture.h"

namespace {

using namespace vellmar;
using vellmar::testing::base64_standard;
using vellmar::testing::png_data_url;
using vellmar::testing::png_image;

const std::string PREFIX = "data:image/png;base64,";

TEST(CanonicalBase64, DecodesOnlyTheCanonicalForm) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},          {"QQ==", "A"},       {"QUI=", "AB"},         {"QUJD", "ABC"},
      {"QR==", {}},      {"QUJ=", {}},        {"QQ", {}},             {"Q===", {}},
      {"QQ=A", {}},      {"QU=D", {}},        {"QU JD", {}},          {"QUJD\n", {}},
      {"Q-_D", {}},      {"QQ==QUJD", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formats::decode_canonical_base64(c.text), c.bytes);
  }
}

TEST(PngIconDataUrl, AcceptsOnlySmallCompletePngs) {
  std::string odd = png_image(3, 3);  // a size whose base64 needs padding
  for (std::uint8_t shade = 0; odd.size() % 3 == 0; ++shade) odd = png_image(3, 3, shade);
  const std::string padded = base64_standard(odd);
  std::string bad_tail = padded;  // a last data character with its unused bits set
  bad_tail[bad_tail.find('=') - 1] = bad_tail[bad_tail.find('=') - 1] == 'A' ? 'B' : '/';
  std::string truncated = png_image(4, 4);
  truncated.resize(truncated.size() - 12);  // no IEND: the stream does not end
  std::string bad_crc = png_image(4, 4);
  bad_crc[bad_crc.size() - 20] ^= 0x55;  // inside the image data

  struct Case {
    std::string name;
    std::string url;
    bool valid;
  };
  const Case cases[] = {
      {"1x1", png_data_url(1, 1), true},
      {"256x256", png_data_url(256, 256), true},
      {"257x1", png_data_url(257, 1), false},
      {"1x257", png_data_url(1, 257), false},
      {"prefix alone", PREFIX, false},
      {"shorter than the prefix", "data:image/png;base64", false},
      {"padding left out", PREFIX + base64_standard(odd, false), false},
      {"padding kept", PREFIX + padded, true},
      {"non-canonical tail", PREFIX + bad_tail, false},
      {"prefix in capitals", "data:image/PNG;base64," + base64_standard(png_image(2, 2)), false},
      {"jpeg", "data:image/jpeg;base64," + base64_standard(png_image(2, 2)), false},
      {"svg", "data:image/svg+xml;base64," + base64_standard("<svg xmlns='http://www.w3.org/2000/svg'/>"), false},
      {"not an image", PREFIX + base64_standard("hello world, no png here"), false},
      {"truncated", PREFIX + base64_standard(truncated), false},
      {"damaged image data", PREFIX + base64_standard(bad_crc), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formats::is_valid_png_icon_data_url(c.url), c.valid);
  }
}

TEST(PngIconDataUrl, LengthLimitCountsThePrefix) {
  // Data URLs grow by four characters per three bytes: the longest one that fits is 65,534 characters.
  // A text chunk sets the file size byte for byte: 49,134 bytes give 65,534 characters, one more 65,538.
  const std::size_t overhead = png_image(2, 2, 0x40, 1000).size() - 1000;
  const std::string at_limit = PREFIX + base64_standard(png_image(2, 2, 0x40, 49'134 - overhead));
  const std::string over_limit = PREFIX + base64_standard(png_image(2, 2, 0x40, 49'135 - overhead));
  ASSERT_EQ(at_limit.size(), 65'534u);
  ASSERT_EQ(over_limit.size(), 65'538u);
  EXPECT_TRUE(formats::is_valid_png_icon_data_url(at_limit));
  EXPECT_FALSE(formats::is_valid_png_icon_data_url(over_limit));
}

TEST(ProviderIcon, OnlyInlineIconsAreChecked) {
  const std::optional<std::string> passing[] = {std::nullopt, "openai", "", "data", "DATA:x", png_data_url(8, 8)};
  for (const auto& icon : passing) EXPECT_NO_THROW(formats::validate_provider_icon(icon)) << icon.value_or("<none>");
  const std::string failing[] = {"data:", "data:image/svg+xml;base64,PHN2Zy8+", png_data_url(300, 2)};
  for (const auto& icon : failing) {
    AppError e = error_of([&] { formats::validate_provider_icon(icon); });
    EXPECT_EQ(e.key(), "provider.icon.invalid");
    EXPECT_EQ(e.display(), "自定义图标无效，请重新上传 (The custom icon is invalid, please upload it again)");
  }
}

}  // namespace
