#include "database/dao/custom_icons.h"

#include <gtest/gtest.h>

#include <thread>

#include "dao_fixture.h"

namespace vellmar::database::dbtest {
namespace {

class CustomIcons : public DaoTest {
 protected:
  void store(const std::string& value) {
    auto conn = db.lock_conn();
    Statement st(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES ('custom_icons', ?1)");
    st.bind(1, value).run();
  }
  std::string stored() { return text("SELECT value FROM settings WHERE key = 'custom_icons'"); }
};

TEST_F(CustomIcons, RenameTrimsKeepsPositionAndOtherKeys) {
  store(R"([{"id":"a","name":"A","data":"data:image/png;base64,AA","source":"provider","x":1},)"
        R"({"id":"b","name":"B","data":"data:,b","createdAt":7}])");
  CustomIconEntry renamed = database::CustomIconTable(db).rename_custom_icon("b", "  New name \t");
  EXPECT_EQ(renamed.name_, "New name");
  EXPECT_EQ(renamed.created_at_, 7);
  // The entry without createdAt is written back with 0, its extra keys after it in their order.
  EXPECT_EQ(stored(), R"([{"id":"a","name":"A","data":"data:image/png;base64,AA","createdAt":0,"source":"provider","x":1},)"
                      R"({"id":"b","name":"New name","data":"data:,b","createdAt":7}])");
}

TEST_F(CustomIcons, NamesAreCheckedBeforeAnythingIsRead) {
  store(R"([{"id":"a","name":"A","data":"d"}])");
  const std::string sixty_four(64, 'x');
  std::string cjk;
  for (int i = 0; i < 64; ++i) cjk += "图";
  EXPECT_EQ(database::CustomIconTable(db).rename_custom_icon("a", sixty_four).name_, sixty_four);
  EXPECT_EQ(database::CustomIconTable(db).rename_custom_icon("a", cjk).name_, cjk);
  struct Case {
    std::string name;
    const char* key;
    const char* en;
  };
  const Case cases[] = {
      {"   ", "customIcon.nameEmpty", "Please name the icon"},
      {cjk + "图", "customIcon.nameTooLong", "The icon name cannot exceed 64 characters"},
      {sixty_four + "x", "customIcon.nameTooLong", "The icon name cannot exceed 64 characters"},
  };
  for (const Case& c : cases) {
    try {
      database::CustomIconTable(db).rename_custom_icon("a", c.name);
      FAIL() << c.name;
    } catch (const AppError& e) {
      EXPECT_EQ(e.key(), c.key);
      EXPECT_EQ(e.en(), c.en);
    }
  }
  try {
    database::CustomIconTable(db).rename_custom_icon("gone", "fine");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "customIcon.notFound");
    EXPECT_EQ(e.zh(), "这个图标已经不在「我的图标」里了");
  }
}

TEST_F(CustomIcons, UndecodableEntriesAreLeftOutAndDroppedAtTheNextEdit) {
  store(R"([{"id":"a","name":"A","data":"d"},{"id":"nodata","name":"N"},7,)"
        R"({"id":"dup","name":"D","name":"E","data":"d"},{"id":"c","name":"C","data":"d"}])");
  auto icons = database::CustomIconTable(db).get_custom_icons();
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[1].id_, "c");
  database::CustomIconTable(db).delete_custom_icon("a");
  EXPECT_EQ(stored(), R"([{"id":"c","name":"C","data":"d","createdAt":0}])");
}

TEST_F(CustomIcons, DeletingAnAbsentIdWritesNothing) {
  database::CustomIconTable(db).delete_custom_icon("x");
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'custom_icons'"), 0);
  store(R"([ {"id":"a","name":"A","data":"d"} ])");
  database::CustomIconTable(db).delete_custom_icon("x");
  EXPECT_EQ(stored(), R"([ {"id":"a","name":"A","data":"d"} ])");
}

TEST_F(CustomIcons, AnUnreadableLibraryReadsEmptyButRefusesEdits) {
  for (const char* bad : {"{not json", R"({"id":"a"})"}) {
    SCOPED_TRACE(bad);
    store(bad);
    EXPECT_TRUE(database::CustomIconTable(db).get_custom_icons().empty());
    EXPECT_THROW(database::CustomIconTable(db).delete_custom_icon("a"), AppError);
    EXPECT_THROW(database::CustomIconTable(db).rename_custom_icon("a", "n"), AppError);
    EXPECT_THROW(
        database::CustomIconTable(db).modify_custom_icons([](auto& icons) { icons.push_back({"n", "N", "d"}); }),
        AppError);
    EXPECT_EQ(stored(), bad);
  }
  // A deliberate whole-list save still replaces it.
  database::CustomIconTable(db).save_custom_icons({CustomIconEntry{"n", "N", "d"}});
  EXPECT_EQ(stored(), R"([{"id":"n","name":"N","data":"d","createdAt":0}])");
}

TEST_F(CustomIcons, ConcurrentEditsKeepEveryIcon) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        database::CustomIconTable(db).modify_custom_icons([&](std::vector<CustomIconEntry>& icons) {
          icons.push_back({std::to_string(t) + "-" + std::to_string(i), "n", "d"});
        });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(database::CustomIconTable(db).get_custom_icons().size(), 40u);
}

}  // namespace
}  // namespace vellmar::database::dbtest
