// The tray icon as a model: its id, tooltip, visibility and menu entries. The tray's own behaviour
// (menus, panel) is built by the tray area; this is what it draws into and what tests inspect.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::shell {

inline constexpr const char* tray_icon_id = "zq-varnel";
inline constexpr const char* tray_tooltip = "Vellmar";

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

struct TrayIcon {
  std::string id;
  std::string tooltip;
  bool visible = true;
  std::vector<TrayMenuItem> menu;
};

class TrayModel {
 public:
  void create(TrayIcon icon);
  std::optional<TrayIcon> get(const std::string& id) const;
  void set_menu(const std::string& id, std::vector<TrayMenuItem> menu);
  // Removes the icon; answers it (made invisible) when there was one.
  std::optional<TrayIcon> remove(const std::string& id);

 private:
  mutable std::mutex mutex_;
  std::vector<TrayIcon> icons_;
};

}  // namespace vellmar::shell
