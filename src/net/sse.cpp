#include "net/sse.h"

#include "net/http_client.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::net {

void SseParser::feed(std::string_view bytes) {
  if (pos_ > 0 && pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  buffer_.append(bytes);
  for (;;) {
    auto end = buffer_.find_first_of("\r\n", pos_);
    if (end == std::string::npos) break;
    // A CR at the very end may be the first half of a CRLF: wait for the next byte.
    if (buffer_[end] == '\r' && end + 1 == buffer_.size()) break;
    line(std::string_view(buffer_).substr(pos_, end - pos_));
    pos_ = end + 1;
    if (buffer_[end] == '\r' && buffer_[pos_] == '\n') ++pos_;
  }
  if (pos_ > 64 * 1024) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

void SseParser::line(std::string_view line) {
  if (line.empty()) {
    if (seen_field_) {
      if (current_.data && !current_.data->empty() && current_.data->back() == '\n') current_.data->pop_back();
      ready_.push_back(std::move(current_));
    }
    current_ = SseEvent{};
    seen_field_ = false;
    return;
  }
  if (line.front() == ':') return;
  auto colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    current_.event = std::string(value);
  } else if (field == "data") {
    if (!current_.data) current_.data.emplace();
    current_.data->append(value);
    current_.data->push_back('\n');
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) current_.id = std::string(value);
  } else if (field != "retry") {
    return;
  }
  seen_field_ = true;
}

std::optional<SseEvent> SseParser::next() {
  if (ready_pos_ >= ready_.size()) {
    ready_.clear();
    ready_pos_ = 0;
    return std::nullopt;
  }
  return std::move(ready_[ready_pos_++]);
}

EventStream::EventStream(std::shared_ptr<HttpBody> body) : body_(std::move(body)) {}

boost::asio::awaitable<std::optional<SseEvent>> EventStream::next() {
  for (;;) {
    if (auto event = parser_.next()) co_return event;
    auto piece = co_await body_->next();
    if (!piece) co_return std::nullopt;
    parser_.feed(*piece);
    // One event may be large, but not without bound.
    if (parser_.pending() > 64 * 1024 * 1024) throw HttpSendError("event too large");
  }
}

}  // namespace vellmar::net
