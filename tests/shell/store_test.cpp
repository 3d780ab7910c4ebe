// The key-value store and the window-state file.
#include "shell/kv_store.h"
#include "shell/window_state.h"

#include "core/json.h"
#include "support/temp_home.h"

namespace vellmar::shell {
namespace {

using vellmar::testing::read_file;
using vellmar::testing::write_file;

TEST(KvStore, KeepsValuesAcrossOpensAndLeavesABadFileUntilSaved) {
  vellmar::testing::TempDir dir;
  auto path = dir / "app_paths.json";
  {
    KvStore store(path);
    store.set("app_config_dir_override", "/data/x");
    store.set("n", 3);
    store.save();
  }
  KvStore again(path);
  EXPECT_EQ(again.get("app_config_dir_override"), boost::json::value("/data/x"));
  EXPECT_TRUE(again.remove("n"));
  EXPECT_FALSE(again.has("n"));

  write_file(dir / "bad.json", "[1,");
  KvStore bad(dir / "bad.json");
  EXPECT_TRUE(bad.entries().empty());
  EXPECT_EQ(read_file(dir / "bad.json"), "[1,");
}

TEST(WindowState, SavedAndRestoredWithoutTheTrayPanel) {
  vellmar::testing::TempDir dir;
  WindowConfig main{"main", "Vellmar", 960, 600, 640, 500};
  WindowConfig panel{"tray-panel", "", 300, 400};
  {
    WindowManager windows({main, panel});
    windows.create(main);
    windows.create(panel);
    windows.set_inner_size("main", PhysicalSize{1200, 800});
    windows.set_outer_position("main", PhysicalPosition{40, 30});
    windows.set_maximized("main", true);
    save_window_state(windows, dir.path());
  }
  auto saved = json::parse(read_file(dir / ".window-state.json"));
  EXPECT_EQ(json::to_compact(saved), R"({"main":{"width":1200,"height":800,"x":40,"y":30,"maximized":true}})");

  WindowManager windows({main});
  windows.create(main);
  restore_window_state(windows, "main", dir.path());
  auto w = windows.get("main");
  EXPECT_EQ(w->inner, (PhysicalSize{1200, 800}));
  EXPECT_EQ(w->position, (PhysicalPosition{40, 30}));
  EXPECT_TRUE(w->maximized);

  // A position on no monitor is not applied; a damaged file is ignored.
  write_file(dir / ".window-state.json", R"({"main":{"width":900,"height":700,"x":-99999,"y":5}})");
  restore_window_state(windows, "main", dir.path());
  EXPECT_EQ(windows.get("main")->position, (PhysicalPosition{40, 30}));
  EXPECT_EQ(windows.get("main")->inner, (PhysicalSize{900, 700}));
  write_file(dir / ".window-state.json", "{");
  restore_window_state(windows, "main", dir.path());
  EXPECT_EQ(windows.get("main")->inner, (PhysicalSize{900, 700}));
}

}  // namespace
}  // namespace vellmar::shell
