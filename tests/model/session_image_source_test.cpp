#include "model/session_image_source.h"

#include <gtest/gtest.h>

namespace {

using namespace vellmar;
using model::SessionImageKind;

std::string image_source_error(std::string_view text) {
  try {
    model::read_session_image_source(json::parse(text));
  } catch (const model::DecodeError& e) {
    return e.message();
  }
  return "";
}

TEST(SessionImageSource, KindNamesOneOfTwoAndTheRestIsKept) {
  auto inline_src = model::read_session_image_source(json::parse(R"({"data":"AA==","kind":"inline","mediaType":"image/png"})"));
  EXPECT_EQ(inline_src.kind_, SessionImageKind::Inline);
  EXPECT_EQ(json::to_compact(inline_src.fields_), R"({"data":"AA==","mediaType":"image/png"})");
  EXPECT_EQ(model::read_session_image_source(json::parse(R"({"kind":"local_file","path":"/tmp/a.png"})")).kind_,
            SessionImageKind::LocalFile);

  EXPECT_EQ(image_source_error(R"({"kind":"local_File"})"), "unknown variant `local_File`, expected `inline` or `local_file`");
  EXPECT_EQ(image_source_error(R"({"kind":"remote"})"), "unknown variant `remote`, expected `inline` or `local_file`");
  EXPECT_EQ(image_source_error(R"({"path":"/x"})"), "missing field `kind`");
  EXPECT_NE(image_source_error(R"("inline")").find("invalid type: string \"inline\""), std::string::npos);
}

}  // namespace
