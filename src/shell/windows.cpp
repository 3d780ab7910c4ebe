#include "shell/windows.h"

#include <cmath>

#include <fmt/format.h>

namespace vellmar::shell {

WindowManager::WindowManager(std::vector<WindowConfig> configs) : configs_(std::move(configs)) {
  monitors_.push_back(Monitor{"default", Rect{0, 0, 1920, 1040}, 1.0});
}

const WindowConfig* WindowManager::config_for(const std::string& label) const {
  for (const auto& c : configs_)
    if (c.label == label) return &c;
  return nullptr;
}

void WindowManager::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void WindowManager::set_decorations(std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(mutex_);
  deco_w_ = width;
  deco_h_ = height;
  for (auto& [label, w] : windows_) refresh_outer(w);
}

void WindowManager::refresh_outer(Window& w) {
  w.s.outer = PhysicalSize{w.s.inner.width + deco_w_, w.s.inner.height + deco_h_};
}

bool WindowManager::exists(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

std::optional<WindowSnapshot> WindowManager::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.s;
}

std::vector<std::string> WindowManager::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

WindowManager::Window& WindowManager::require(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) throw WindowError(fmt::format("window not found: {}", label));
  return it->second;
}

void WindowManager::maybe_fail(WindowOp op) {
  auto it = faults_.find(op);
  if (it == faults_.end()) return;
  std::string message = std::move(it->second);
  faults_.erase(it);
  throw WindowError(message);
}

void WindowManager::fail_next(WindowOp op, std::string message) {
  std::lock_guard lock(mutex_);
  faults_[op] = std::move(message);
}

void WindowManager::create(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  maybe_fail(WindowOp::Create);
  if (windows_.count(config.label)) throw WindowError(fmt::format("a window with label `{}` already exists", config.label));
  Window w;
  w.s.label = config.label;
  Monitor m = monitors_.empty() ? Monitor{"default", Rect{0, 0, 1920, 1040}, 1.0} : monitors_.front();
  w.s.scale = m.scale;
  w.s.inner = PhysicalSize{static_cast<std::uint32_t>(std::lround(config.width * m.scale)),
                           static_cast<std::uint32_t>(std::lround(config.height * m.scale))};
  refresh_outer(w);
  // Centred on the primary monitor's work area.
  auto centre = [](std::int32_t origin, std::uint32_t area, std::uint32_t size) {
    return origin + (static_cast<std::int64_t>(area) - static_cast<std::int64_t>(size)) / 2;
  };
  w.s.position = PhysicalPosition{static_cast<std::int32_t>(centre(m.work_area.x, m.work_area.width, w.s.outer.width)),
                                  static_cast<std::int32_t>(centre(m.work_area.y, m.work_area.height, w.s.outer.height))};
  w.s.visible = config.visible;
  windows_.emplace(config.label, std::move(w));
}

void WindowManager::destroy(const std::string& label) {
  std::lock_guard lock(mutex_);
  maybe_fail(WindowOp::Destroy);
  require(label);
  windows_.erase(label);
}

void WindowManager::show(const std::string& label) {
  std::lock_guard lock(mutex_);
  maybe_fail(WindowOp::Show);
  require(label).s.visible = true;
}

void WindowManager::hide(const std::string& label) {
  std::lock_guard lock(mutex_);
  maybe_fail(WindowOp::Hide);
  auto& w = require(label);
  w.s.visible = false;
  w.s.focused = false;
}

void WindowManager::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  for (auto& [l, w] : windows_) w.s.focused = false;
  require(label).s.focused = true;
}

void WindowManager::set_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(mutex_);
  require(label).s.minimized = minimized;
}

void WindowManager::set_maximized(const std::string& label, bool maximized) {
  std::lock_guard lock(mutex_);
  require(label).s.maximized = maximized;
}

void WindowManager::set_fullscreen(const std::string& label, bool fullscreen) {
  std::lock_guard lock(mutex_);
  require(label).s.fullscreen = fullscreen;
}

void WindowManager::set_skip_taskbar(const std::string& label, bool skip) {
  std::lock_guard lock(mutex_);
  require(label).s.skip_taskbar = skip;
}

void WindowManager::set_inner_size(const std::string& label, PhysicalSize size) {
  std::lock_guard lock(mutex_);
  maybe_fail(WindowOp::SetInnerSize);
  auto& w = require(label);
  w.s.inner = size;
  refresh_outer(w);
}

void WindowManager::set_outer_position(const std::string& label, PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  maybe_fail(WindowOp::SetPosition);
  require(label).s.position = position;
}

std::optional<Monitor> WindowManager::current_monitor(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const auto& s = it->second.s;
  std::int64_t cx = static_cast<std::int64_t>(s.position.x) + s.outer.width / 2;
  std::int64_t cy = static_cast<std::int64_t>(s.position.y) + s.outer.height / 2;
  for (const auto& m : monitors_) {
    const auto& a = m.work_area;
    if (cx >= a.x && cx < static_cast<std::int64_t>(a.x) + a.width && cy >= a.y &&
        cy < static_cast<std::int64_t>(a.y) + a.height)
      return m;
  }
  return std::nullopt;
}

std::optional<Monitor> WindowManager::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

void WindowManager::set_close_handler(std::function<bool(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  close_handler_ = std::move(handler);
}

void WindowManager::set_last_window_closed_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  last_window_handler_ = std::move(handler);
}

void WindowManager::request_close(const std::string& label) {
  std::function<bool(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label)) return;
    handler = close_handler_;
  }
  if (handler && handler(label)) return;
  std::function<void()> last;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    if (windows_.empty()) last = last_window_handler_;
  }
  if (last) last();
}

}  // namespace vellmar::shell
