#include <gtest/gtest.h>

#include "model/tray_panel.h"
#include "record_check.h"

using namespace record_check;
using namespace vellmar::model;

namespace {
const std::string base_layout = R"({"seq":3,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":[]})";

std::string with(const std::string& key_and_value) {
  return R"({"seq":3,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":[],)" + key_and_value + "}";
}
}  // namespace

TEST(TrayPanelLayoutRecords, Read) {
  auto l = from_text<PanelLayout>(base_layout);
  EXPECT_EQ(l.seq_, 3u);
  EXPECT_EQ(l.width_, 320.0);
  EXPECT_EQ(l.offset_x_, 160.0);
  EXPECT_FALSE(l.dark_);
  EXPECT_TRUE(l.cards_.empty());
  // the page's cards, an extra key in a card ignored, "dark" read
  l = from_value<PanelLayout>(vellmar::json::parse(
      R"({"seq":18446744073709551615,"width":1.5,"height":2,"offsetX":-3.25,"offsetY":4,"dark":true,)"
      R"("cards":[{"x":1,"y":2,"width":3,"height":4,"id":"c1"},[5,6.5,7,8]]})"));
  EXPECT_EQ(l.seq_, 18446744073709551615u);
  ASSERT_EQ(l.cards_.size(), 2u);
  EXPECT_EQ(l.cards_[1], (CardRect{5, 6.5, 7, 8}));
  EXPECT_EQ(l.dark_, true);
  // the array form: seven values, "dark" null when absent
  EXPECT_EQ(from_text<PanelLayout>(R"([3,320,480,160,0,[],null])"), from_text<PanelLayout>(base_layout));
  // the fields in table order (the record is never answered to the UI, so this is its only written form)
  round_trips<PanelLayout>({R"({"seq":3,"width":320.0,"height":480.0,"offsetX":160.0,"offsetY":0.0,"cards":[{"x":1.0,"y":2.0,"width":3.0,"height":4.0}],"dark":false})"});
}

TEST(TrayPanelLayoutRecords, Errors) {
  fails<PanelLayout>({
      {R"({"seq":-1,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"seq":1.5,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":[]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"seq":3,"width":320,"height":480,"offsetX":160,"offsetY":0})", "missing field `cards`"},
      {R"({"seq":3,"height":480,"offsetX":160,"offsetY":0})", "missing field `width`"},
      {R"({"seq":3,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":null})",
       "invalid type: null, expected a sequence"},
      {with(R"("dark":"yes")"), "invalid type: string \"yes\", expected a boolean"},
      {R"({"seq":3,"width":"320","height":480,"offsetX":160,"offsetY":0,"cards":[]})",
       "invalid type: string \"320\", expected f64"},
      {R"({"seq":3,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":[[1,2,3]]})",
       "invalid length 3, expected struct CardRect with 4 elements"},
      {R"({"seq":3,"width":320,"height":480,"offsetX":160,"offsetY":0,"cards":[{"x":1,"y":2,"width":3}]})",
       "missing field `height`"},
      {R"([3,320,480,160,0,[]])", "invalid length 6, expected struct PanelLayout with 7 elements"},
  });
  EXPECT_EQ(tree_error<PanelLayout>(R"([3,320,480,160,0,[],null,1])"), "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(text_error<PanelLayout>(R"({"seq":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 9");
}
