#include "shell/window_state.h"

#include <fstream>
#include <sstream>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/json.h"

namespace vellmar::shell {

namespace stdfs = std::filesystem;
namespace bj = boost::json;

namespace {

std::optional<bj::object> load(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  json::ParseError err;
  auto v = json::try_parse(ss.str(), &err);
  if (!v || !v->is_object()) {
    spdlog::warn("[WindowState] 窗口状态文件无法读取，已忽略: {}", v ? "not an object" : err.display());
    return std::nullopt;
  }
  return v->get_object();
}

template <class T>
std::optional<T> number(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) {
    auto n = v->get_int64();
    if (n < std::numeric_limits<T>::min() || n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  if (v->is_uint64()) {
    auto n = v->get_uint64();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  return std::nullopt;
}

}  // namespace

void save_window_state(const WindowManager& windows, const stdfs::path& data_dir) {
  stdfs::path file = data_dir / window_state_file_name;
  bj::object root = load(file).value_or(bj::object());
  for (const auto& label : windows.labels()) {
    if (label == "tray-panel") continue;
    auto w = windows.get(label);
    if (!w) continue;
    bj::object entry;
    entry["width"] = w->inner.width;
    entry["height"] = w->inner.height;
    entry["x"] = w->position.x;
    entry["y"] = w->position.y;
    entry["maximized"] = w->maximized;
    root[label] = std::move(entry);
  }
  vellmar::fs::atomic_write(file, json::to_pretty(root, true));
}

void restore_window_state(WindowManager& windows, const std::string& label, const stdfs::path& data_dir) {
  if (label == "tray-panel" || !windows.exists(label)) return;
  auto root = load(data_dir / window_state_file_name);
  if (!root) return;
  const bj::value* entry = root->if_contains(label);
  if (!entry || !entry->is_object()) return;
  const auto& o = entry->get_object();
  auto width = number<std::uint32_t>(o, "width");
  auto height = number<std::uint32_t>(o, "height");
  if (width && height && *width > 0 && *height > 0) windows.set_inner_size(label, PhysicalSize{*width, *height});
  auto x = number<std::int32_t>(o, "x");
  auto y = number<std::int32_t>(o, "y");
  if (x && y) {
    auto before = windows.get(label);
    windows.set_outer_position(label, PhysicalPosition{*x, *y});
    if (!windows.current_monitor(label) && before) windows.set_outer_position(label, before->position);
  }
  if (const bj::value* m = o.if_contains("maximized"); m && m->is_bool()) windows.set_maximized(label, m->get_bool());
}

}  // namespace vellmar::shell
