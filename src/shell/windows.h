// The window model: the application's windows by label ("main", "tray-panel"), their geometry in
// physical pixels, the monitors, and the window operations the system calls. Without a desktop front end
// this is the whole window system; a front end mirrors it. Operations throw WindowError on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellmar::shell {

class EventBus;

class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One window entry of the compiled-in configuration; sizes in logical pixels.
struct WindowConfig {
  std::string label;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = false;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  std::string name;
  Rect work_area;
  double scale = 1.0;
};

struct WindowSnapshot {
  std::string label;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool skip_taskbar = false;
  PhysicalPosition position;
  PhysicalSize inner;  // the outer size is inner + decorations
  PhysicalSize outer;
  double scale = 1.0;
};

// Operations that tests can make fail once.
enum class WindowOp { Create, Destroy, Show, Hide, SetInnerSize, SetPosition };

class WindowManager {
 public:
  explicit WindowManager(std::vector<WindowConfig> configs);

  const std::vector<WindowConfig>& configs() const { return configs_; }
  const WindowConfig* config_for(const std::string& label) const;

  // The first monitor is the primary one. Default: one 1920x1080 monitor with a 1920x1040 work area.
  void set_monitors(std::vector<Monitor> monitors);
  // Frame sizes added around the inner size (0 x 0 without a front end).
  void set_decorations(std::uint32_t width, std::uint32_t height);

  bool exists(const std::string& label) const;
  std::optional<WindowSnapshot> get(const std::string& label) const;
  std::vector<std::string> labels() const;

  // Builds a window from its configuration entry, hidden unless the entry says visible.
  void create(const WindowConfig& config);
  void destroy(const std::string& label);
  void show(const std::string& label);
  void hide(const std::string& label);
  void focus(const std::string& label);
  void set_minimized(const std::string& label, bool minimized);
  void set_maximized(const std::string& label, bool maximized);
  void set_fullscreen(const std::string& label, bool fullscreen);
  void set_skip_taskbar(const std::string& label, bool skip);
  void set_inner_size(const std::string& label, PhysicalSize size);
  void set_outer_position(const std::string& label, PhysicalPosition position);

  // The monitor holding the window's centre; none when it lies on no monitor.
  std::optional<Monitor> current_monitor(const std::string& label) const;
  std::optional<Monitor> primary_monitor() const;

  // A user's close request: the handler answers true to prevent the close; otherwise the window is
  // destroyed, and when it was the last one the last-window handler runs.
  void set_close_handler(std::function<bool(const std::string& label)> handler);
  void set_last_window_closed_handler(std::function<void()> handler);
  void request_close(const std::string& label);

  void fail_next(WindowOp op, std::string message);

 private:
  struct Window {
    WindowSnapshot s;
  };
  Window& require(const std::string& label);
  void maybe_fail(WindowOp op);
  void refresh_outer(Window& w);

  std::vector<WindowConfig> configs_;
  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::vector<Monitor> monitors_;
  std::uint32_t deco_w_ = 0, deco_h_ = 0;
  std::map<WindowOp, std::string> faults_;
  std::function<bool(const std::string&)> close_handler_;
  std::function<void()> last_window_handler_;
};

}  // namespace vellmar::shell
