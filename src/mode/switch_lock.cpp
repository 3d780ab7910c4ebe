#include "mode/switch_lock.h"

#include <map>
#include <memory>
#include <string>

namespace vellmar::mode {

namespace {

// The locks live for the whole process: a guard may outlive any caller's view of the map, so entries are
// never removed.
std::mutex& lock_for(std::string_view app_id) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard guard(map_mutex);
  auto it = locks.find(app_id);
  if (it == locks.end()) it = locks.emplace(std::string(app_id), std::make_unique<std::mutex>()).first;
  return *it->second;
}

}  // namespace

SwitchLock::Guard SwitchLock::acquire(std::string_view app_id) { return Guard(lock_for(app_id)); }

SwitchLock::Guard SwitchLock::try_acquire(std::string_view app_id) {
  return Guard(lock_for(app_id), std::try_to_lock);
}

}  // namespace vellmar::mode
