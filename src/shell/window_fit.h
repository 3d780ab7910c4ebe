// Keeps the main window inside its monitor's work area, and resets it to its configured size when it has
// become smaller than its configured minimum. `compute_window_fit` is the pure decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/windows.h"

namespace vellmar::shell {

struct WindowGeometry {
  std::optional<PhysicalPosition> position;  // none when it could not be read
  PhysicalSize size;                          // outer size, decorations included
  bool operator==(const WindowGeometry&) const = default;
};

struct WindowSizeLimits {
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::uint32_t preferred_width = 0;
  std::uint32_t preferred_height = 0;
  bool operator==(const WindowSizeLimits&) const = default;
};

WindowSizeLimits window_size_limits(const WindowConfig& entry, double scale, std::uint32_t extra_width,
                                    std::uint32_t extra_height);
// None: nothing to change.
std::optional<WindowGeometry> compute_window_fit(const WindowGeometry& current, const Rect& area,
                                                 const WindowSizeLimits& limits);
// Applies the fit to a window of the model. Never fails; problems are logged.
void fit_window_to_monitor(WindowManager& windows, const std::string& label);

std::string describe(const WindowGeometry& g);
std::string describe(const Rect& r);

}  // namespace vellmar::shell
