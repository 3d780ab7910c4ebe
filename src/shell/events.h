// Named events to the web views: each emit reaches every listener (the UI host's event streams, tests),
// in the order of the emits. A message with a target window reaches only listeners of that window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace vellmar::shell {

struct EventMessage {
  std::string name;
  boost::json::value payload;
  std::optional<std::string> target;  // window label; none for every window
};

class EventBus {
 public:
  using Listener = std::function<void(const EventMessage&)>;
  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);
  void emit(std::string name, boost::json::value payload = nullptr);
  void emit_to(std::string window, std::string name, boost::json::value payload = nullptr);
  void publish(const EventMessage& message);

 private:
  std::recursive_mutex mutex_;  // held while delivering, so that messages keep their order
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_ = 1;
};

}  // namespace vellmar::shell
