#include "shell/window_fit.h"

namespace vellmar::shell {
namespace {

WindowConfig main_entry() {
  WindowConfig c;
  c.label = "main";
  c.width = 960;
  c.height = 600;
  c.min_width = 640;
  c.min_height = 500;
  return c;
}

TEST(WindowFit, LimitsFromTheConfigurationEntry) {
  EXPECT_EQ(window_size_limits(main_entry(), 1.0, 16, 39), (WindowSizeLimits{640, 500, 976, 639}));
  EXPECT_EQ(window_size_limits(main_entry(), 1.5, 16, 39), (WindowSizeLimits{960, 750, 1456, 939}));
  WindowConfig no_min = main_entry();
  no_min.min_width.reset();
  no_min.min_height.reset();
  EXPECT_EQ(window_size_limits(no_min, 1.0, 0, 0), (WindowSizeLimits{0, 0, 960, 600}));
  no_min.width = 5e9;
  EXPECT_EQ(window_size_limits(no_min, 1.0, 10, 0).preferred_width, 4294967295u);
}

TEST(WindowFit, DecisionTable) {
  const WindowSizeLimits limits{640, 500, 976, 639};
  const Rect area{0, 0, 1920, 1040};
  using P = PhysicalPosition;
  using S = PhysicalSize;
  struct Case {
    WindowGeometry current;
    Rect area;
    std::optional<WindowGeometry> expected;
  };
  std::vector<Case> cases = {
      {{P{100, 100}, S{1000, 700}}, area, std::nullopt},
      {{P{1500, 100}, S{1000, 700}}, area, WindowGeometry{P{920, 100}, S{1000, 700}}},
      {{P{100, 100}, S{1000, 1200}}, area, WindowGeometry{P{100, 0}, S{1000, 1040}}},
      {{P{100, 100}, S{600, 400}}, area, WindowGeometry{P{100, 100}, S{976, 639}}},
      {{std::nullopt, S{2000, 700}}, area, WindowGeometry{std::nullopt, S{1920, 700}}},
      {{std::nullopt, S{1000, 700}}, area, std::nullopt},
      // A work area smaller than the minimum: the area's size, at its corner.
      {{P{300, 300}, S{1000, 700}}, Rect{50, 60, 600, 450}, WindowGeometry{P{50, 60}, S{600, 450}}},
      {{P{-500, -20}, S{1000, 700}}, area, WindowGeometry{P{0, 0}, S{1000, 700}}},
      {{P{100, 100}, S{1000, 700}}, Rect{0, 0, 0, 1040}, std::nullopt},
      {{P{100, 100}, S{1000, 700}}, Rect{0, 0, 1920, 0}, std::nullopt},
      // A second monitor to the left, with negative coordinates.
      {{P{-3000, 10}, S{800, 600}}, Rect{-1920, 0, 1920, 1040}, WindowGeometry{P{-1920, 10}, S{800, 600}}},
      // The highest left edge saturates at the 32-bit limit instead of wrapping around.
      {{P{INT32_MAX, 0}, S{1000, 700}}, Rect{INT32_MAX - 100, 0, 4000, 1040}, std::nullopt},
      {{P{INT32_MIN, 0}, S{1000, 700}}, Rect{INT32_MAX - 100, 0, 4000, 1040},
       WindowGeometry{P{INT32_MAX - 100, 0}, S{1000, 700}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = compute_window_fit(cases[i].current, cases[i].area, limits);
    EXPECT_EQ(got.has_value(), cases[i].expected.has_value()) << "case " << i;
    if (got && cases[i].expected) {
      EXPECT_EQ(describe(*got), describe(*cases[i].expected)) << "case " << i;
    }
  }
}

TEST(WindowFit, AppliesToTheWindowModel) {
  WindowManager windows({main_entry()});
  windows.set_decorations(16, 39);
  windows.create(main_entry());
  windows.set_inner_size("main", PhysicalSize{984, 1161});  // outer 1000 x 1200
  windows.set_outer_position("main", PhysicalPosition{100, 100});
  fit_window_to_monitor(windows, "main");
  auto w = windows.get("main");
  EXPECT_EQ(w->inner, (PhysicalSize{984, 1001}));
  EXPECT_EQ(w->position, (PhysicalPosition{100, 0}));

  // Maximized windows are left alone; a failing resize stops before the position is set.
  windows.set_inner_size("main", PhysicalSize{584, 361});
  windows.set_maximized("main", true);
  fit_window_to_monitor(windows, "main");
  EXPECT_EQ(windows.get("main")->inner, (PhysicalSize{584, 361}));
  windows.set_maximized("main", false);
  windows.set_outer_position("main", PhysicalPosition{1800, 0});
  windows.fail_next(WindowOp::SetInnerSize, "no");
  fit_window_to_monitor(windows, "main");
  EXPECT_EQ(windows.get("main")->position, (PhysicalPosition{1800, 0}));
}

}  // namespace
}  // namespace vellmar::shell
