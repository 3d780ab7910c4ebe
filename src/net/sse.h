// Server-sent events: the incremental parser of the event-stream format (the HTML standard's) and the
// body of an HTTP response read as a stream of events.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vellmar::net {

class HttpBody;

// One event of an event stream.
struct SseEvent {
  std::string event;                // empty when the stream named no type
  std::optional<std::string> data;  // none when the event had no data line
  std::optional<std::string> id;
};

// Incremental event-stream parser: feed it bytes, take complete events.
class SseParser {
 public:
  void feed(std::string_view bytes);
  std::optional<SseEvent> next();
  std::size_t pending() const { return buffer_.size() - pos_; }

 private:
  void line(std::string_view line);
  std::string buffer_;
  std::size_t pos_ = 0;
  bool seen_field_ = false;
  SseEvent current_;
  std::vector<SseEvent> ready_;
  std::size_t ready_pos_ = 0;
};

// The body of a response read as server-sent events.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<HttpBody> body);
  // The next event; none when the stream has ended. Throws HttpSendError when it breaks or when one
  // event grows past 64 MiB.
  boost::asio::awaitable<std::optional<SseEvent>> next();

 private:
  std::shared_ptr<HttpBody> body_;
  SseParser parser_;
};

}  // namespace vellmar::net
