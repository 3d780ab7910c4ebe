#include "shell/tray.h"

#include <algorithm>

namespace vellmar::shell {

void TrayModel::create(TrayIcon icon) {
  std::lock_guard lock(mutex_);
  std::erase_if(icons_, [&](const TrayIcon& t) { return t.id == icon.id; });
  icons_.push_back(std::move(icon));
}

std::optional<TrayIcon> TrayModel::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : icons_)
    if (t.id == id) return t;
  return std::nullopt;
}

void TrayModel::set_menu(const std::string& id, std::vector<TrayMenuItem> menu) {
  std::lock_guard lock(mutex_);
  for (auto& t : icons_)
    if (t.id == id) t.menu = std::move(menu);
}

std::optional<TrayIcon> TrayModel::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(icons_.begin(), icons_.end(), [&](const TrayIcon& t) { return t.id == id; });
  if (it == icons_.end()) return std::nullopt;
  TrayIcon icon = std::move(*it);
  icons_.erase(it);
  icon.visible = false;
  return icon;
}

}  // namespace vellmar::shell
