#include "shell/events.h"

#include <spdlog/spdlog.h>

namespace vellmar::shell {

std::uint64_t EventBus::subscribe(Listener listener) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto id = next_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventBus::unsubscribe(std::uint64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  listeners_.erase(id);
}

void EventBus::emit(std::string name, boost::json::value payload) {
  publish(EventMessage{std::move(name), std::move(payload), std::nullopt});
}

void EventBus::emit_to(std::string window, std::string name, boost::json::value payload) {
  publish(EventMessage{std::move(name), std::move(payload), std::move(window)});
}

void EventBus::publish(const EventMessage& message) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& [id, listener] : listeners_) {
    try {
      listener(message);
    } catch (const std::exception& e) {
      spdlog::warn("[Events] listener failed on {}: {}", message.name, e.what());
    }
  }
}

}  // namespace vellmar::shell
