#include "shell/window_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vellmar::shell {

namespace {

constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t to_physical(double logical, double scale) {
  double v = std::round(logical * scale);  // half away from zero
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(u32_max)) return static_cast<std::uint32_t>(u32_max);
  return static_cast<std::uint32_t>(v);
}

std::uint32_t add_capped(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(u32_max, std::uint64_t{a} + b));
}

std::uint32_t fit_dimension(std::uint32_t current, std::uint32_t area, std::uint32_t min, std::uint32_t preferred) {
  std::uint32_t floor = std::min(area, min);
  std::uint32_t v = current >= floor ? current : std::max(preferred, min);
  return std::min(v, area);
}

std::int32_t saturating_add(std::int32_t base, std::int64_t delta) {
  std::int64_t v = static_cast<std::int64_t>(base) + delta;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

WindowSizeLimits window_size_limits(const WindowConfig& entry, double scale, std::uint32_t extra_width,
                                    std::uint32_t extra_height) {
  WindowSizeLimits l;
  l.min_width = entry.min_width ? to_physical(*entry.min_width, scale) : 0;
  l.min_height = entry.min_height ? to_physical(*entry.min_height, scale) : 0;
  l.preferred_width = add_capped(to_physical(entry.width, scale), extra_width);
  l.preferred_height = add_capped(to_physical(entry.height, scale), extra_height);
  return l;
}

std::optional<WindowGeometry> compute_window_fit(const WindowGeometry& current, const Rect& area,
                                                 const WindowSizeLimits& limits) {
  if (area.width == 0 || area.height == 0) return std::nullopt;
  PhysicalSize size{fit_dimension(current.size.width, area.width, limits.min_width, limits.preferred_width),
                    fit_dimension(current.size.height, area.height, limits.min_height, limits.preferred_height)};
  std::int32_t max_x = saturating_add(area.x, static_cast<std::int64_t>(area.width) - size.width);
  std::int32_t max_y = saturating_add(area.y, static_cast<std::int64_t>(area.height) - size.height);
  if (current.position) {
    PhysicalPosition p{std::clamp(current.position->x, area.x, max_x), std::clamp(current.position->y, area.y, max_y)};
    if (p != *current.position) return WindowGeometry{p, size};
    if (size == current.size) return std::nullopt;
    return WindowGeometry{current.position, size};
  }
  if (size == current.size) return std::nullopt;
  return WindowGeometry{std::nullopt, size};
}

std::string describe(const WindowGeometry& g) {
  std::string pos = g.position ? fmt::format("({}, {})", g.position->x, g.position->y) : "(?)";
  return fmt::format("{} {}x{}", pos, g.size.width, g.size.height);
}

std::string describe(const Rect& r) { return fmt::format("({}, {}) {}x{}", r.x, r.y, r.width, r.height); }

void fit_window_to_monitor(WindowManager& windows, const std::string& label) {
  auto w = windows.get(label);
  if (!w || w->minimized || w->maximized || w->fullscreen) return;
  auto monitor = windows.current_monitor(label);
  if (!monitor) monitor = windows.primary_monitor();
  if (!monitor) return;
  const WindowConfig* entry = windows.config_for(label);
  if (!entry) return;
  double scale = w->scale > 0 ? w->scale : monitor->scale;
  std::uint32_t extra_w = w->outer.width > w->inner.width ? w->outer.width - w->inner.width : 0;
  std::uint32_t extra_h = w->outer.height > w->inner.height ? w->outer.height - w->inner.height : 0;
  WindowSizeLimits limits = window_size_limits(*entry, scale, extra_w, extra_h);
  WindowGeometry current{w->position, w->outer};
  auto result = compute_window_fit(current, monitor->work_area, limits);
  if (!result) return;
  if (result->size != w->outer) {
    PhysicalSize inner{std::max<std::uint32_t>(result->size.width > extra_w ? result->size.width - extra_w : 0, 1),
                       std::max<std::uint32_t>(result->size.height > extra_h ? result->size.height - extra_h : 0, 1)};
    try {
      windows.set_inner_size(label, inner);
    } catch (const std::exception& e) {
      spdlog::warn("修正主窗口尺寸失败: {}", e.what());
      return;
    }
  }
  if (result->position) {
    try {
      windows.set_outer_position(label, *result->position);
    } catch (const std::exception& e) {
      spdlog::warn("修正主窗口位置失败: {}", e.what());
      return;
    }
  }
  spdlog::info("已请求修正主窗口: {} -> {} (工作区 {}, 缩放 {})", describe(current), describe(*result),
               describe(monitor->work_area), scale);
}

}  // namespace vellmar::shell
