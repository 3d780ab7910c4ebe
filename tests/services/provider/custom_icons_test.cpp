#include "services/provider/custom_icons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "database/dao/custom_icons.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "model/record.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/png_fixture.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using vellmar::testing::png_data_url;

class CustomIconLibrary : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void set_setting(std::string_view key, std::string_view value) {
    auto conn = db.lock_conn();
    database::Statement st(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    st.bind(1, key).bind(2, value).run();
  }
  std::optional<std::string> setting(std::string_view key) {
    auto conn = db.lock_conn();
    database::Statement st(conn, "SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.get_opt_text(0);
  }
  std::vector<database::CustomIconEntry> library() { return database::CustomIconTable(db).get_custom_icons(); }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(CustomIconLibrary, AddsNewIconsFirstAndAnswersKnownImages) {
  const std::string red = png_data_url(8, 8, 0x10), blue = png_data_url(8, 8, 0x90);
  AddCustomIconResult first = add_custom_icon_entry(db, "  Logo \t", red);
  EXPECT_FALSE(first.existed_);
  EXPECT_EQ(first.icon_.name_, "Logo");
  EXPECT_EQ(first.icon_.data_, red);
  ASSERT_EQ(first.icon_.id_.size(), 36u);
  EXPECT_EQ(first.icon_.id_[14], '4');
  EXPECT_NE(std::string("89ab").find(first.icon_.id_[19]), std::string::npos);
  EXPECT_GT(first.icon_.created_at_, 1'700'000'000'000);

  AddCustomIconResult again = add_custom_icon_entry(db, "Other name", red);
  EXPECT_TRUE(again.existed_);
  EXPECT_EQ(again.icon_, first.icon_);

  AddCustomIconResult second = add_custom_icon_entry(db, "\u3000" + repeat("图", 64) + "\u00a0", blue);
  EXPECT_FALSE(second.existed_);
  const auto icons = library();
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].id_, second.icon_.id_);  // newest first
  EXPECT_EQ(icons[0].name_, repeat("图", 64));
  EXPECT_EQ(icons[1], first.icon_);
  EXPECT_EQ(json::to_compact(model::to_value(again)).rfind(R"({"icon":{"id":")", 0), 0u);
}

TEST_F(CustomIconLibrary, RefusalsLeaveTheLibraryAlone) {
  struct Case {
    std::string name, data, key;
  };
  const Case cases[] = {
      {" \u3000 ", "data:image/jpeg;base64,AAAA", "customIcon.nameEmpty"},  // the name is checked first
      {repeat("图", 65), png_data_url(2, 2), "customIcon.nameTooLong"},
      {"jpeg", "data:image/jpeg;base64,/9j/4AAQ", "provider.icon.invalid"},
      {"svg", "data:image/svg+xml;base64,PHN2Zy8+", "provider.icon.invalid"},
      {"wide", png_data_url(257, 1), "provider.icon.invalid"},
  };
  for (const Case& c : cases) {
    AppError e = error_of([&] { add_custom_icon_entry(db, c.name, c.data); });
    EXPECT_EQ(e.key(), c.key) << c.name;
  }
  EXPECT_EQ(error_display([&] { add_custom_icon_entry(db, repeat("x", 65), png_data_url(2, 2)); }),
            "图标名称不能超过 64 个字符 (The icon name cannot exceed 64 characters)");
  EXPECT_EQ(setting("custom_icons"), std::nullopt);
}

TEST_F(CustomIconLibrary, FullLibraryStillAnswersKnownImages) {
  std::vector<database::CustomIconEntry> icons;
  for (int i = 0; i < 100; ++i) icons.push_back({std::to_string(i), "n", png_data_url(1, 1, static_cast<std::uint8_t>(i)), i, {}});
  database::CustomIconTable(db).save_custom_icons(icons);
  EXPECT_EQ(error_display([&] { add_custom_icon_entry(db, "new", png_data_url(2, 2)); }),
            "「我的图标」最多存 100 个，请先删掉一些 (My Icons holds up to 100 icons, please delete some first)");
  AddCustomIconResult known = add_custom_icon_entry(db, "again", png_data_url(1, 1, 42));
  EXPECT_TRUE(known.existed_);
  EXPECT_EQ(known.icon_.id_, "42");
  EXPECT_EQ(library().size(), 100u);
}

TEST_F(CustomIconLibrary, UnreadableLibraryIsReplacedByTheNewIcon) {
  set_setting("custom_icons", "{not json");
  add_custom_icon_entry(db, "Logo", png_data_url(3, 3));
  ASSERT_EQ(library().size(), 1u);
  EXPECT_EQ(library()[0].name_, "Logo");
}

TEST_F(CustomIconLibrary, ImportCleanUpClearsOnlyInvalidInlineIcons) {
  const std::string good = png_data_url(4, 4), bad = "data:image/png;base64,AAAA";
  database::ProviderTable providers(db);
  auto save = [&](model::AppType app, std::string id, std::optional<std::string> icon) {
    model::Provider p;
    p.id_ = std::move(id);
    p.name_ = "N";
    p.settings_config_ = json::object();
    p.icon_ = std::move(icon);
    p.icon_color_ = "#123456";
    providers.save_provider(app, p);
  };
  save(model::AppType::Claude, "good", good);
  save(model::AppType::Claude, "bad", bad);
  save(model::AppType::Codex, "bad", "data:image/svg+xml;base64,PHN2Zy8+");
  save(model::AppType::Codex, "named", "openai");
  set_setting("universal_providers", json::to_compact(J(R"({
      "u1":{"id":"u1","icon":"data:x","iconColor":"#fff","name":"U1"},
      "u2":{"id":"u2","icon":")" + good + R"(","iconColor":"#000"},
      "u3":{"id":"u3","icon":"data","iconColor":"#111"},
      "u4":"not a record"})")));
  set_setting("custom_icons", json::to_compact(J(R"([{"id":"a","name":"A","data":")" + good + R"("},)"
                                                  R"({"id":"b","name":"B","data":")" + bad + R"("},)"
                                                  R"("loose",{"id":"c","name":"C"},{"id":"d","data":5}])")));

  vellmar::testing::LogCapture log;
  std::size_t cleared = 0;
  {
    auto conn = db.lock_conn();
    cleared = migrate_inline_icons(conn);
  }
  EXPECT_EQ(cleared, 2u + 1u + 4u);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"导入的数据里有 7 个无效的自定义图标，已清空"});

  auto icon_of = [&](model::AppType app, std::string_view id) {
    auto p = providers.load_provider_by_id(id, app);
    return std::make_pair(p->icon_.value_or("-"), p->icon_color_.value_or("-"));
  };
  EXPECT_EQ(icon_of(model::AppType::Claude, "good"), std::make_pair(good, std::string("#123456")));
  EXPECT_EQ(icon_of(model::AppType::Claude, "bad"), std::make_pair(std::string("-"), std::string("-")));
  EXPECT_EQ(icon_of(model::AppType::Codex, "bad"), std::make_pair(std::string("-"), std::string("-")));
  EXPECT_EQ(icon_of(model::AppType::Codex, "named"), std::make_pair(std::string("openai"), std::string("#123456")));
  EXPECT_EQ(*setting("universal_providers"),
            json::to_compact(J(R"({"u1":{"id":"u1","name":"U1"},"u2":{"id":"u2","icon":")" + good +
                               R"(","iconColor":"#000"},"u3":{"id":"u3","icon":"data","iconColor":"#111"},"u4":"not a record"})")));
  EXPECT_EQ(*setting("custom_icons"), json::to_compact(J(R"([{"id":"a","name":"A","data":")" + good + R"("}])")));

  vellmar::testing::LogCapture quiet;
  {
    auto conn = db.lock_conn();
    EXPECT_EQ(migrate_inline_icons(conn), 0u);
  }
  EXPECT_TRUE(quiet.warnings().empty());
}

}  // namespace
