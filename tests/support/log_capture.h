// Collects the program's log lines for the life of the object (the default logger is swapped and restored).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace vellmar::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()), saved_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(saved_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Messages (without level or time) at warn level and above.
  std::vector<std::string> warnings() const { return sink_->lines(spdlog::level::warn); }
  std::vector<std::string> all() const { return sink_->lines(spdlog::level::trace); }
  bool has_warning_containing(std::string_view part) const {
    for (const auto& w : warnings())
      if (w.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines(spdlog::level::level_enum min) const {
      std::lock_guard lock(lines_mutex_);
      std::vector<std::string> out;
      for (const auto& [level, text] : lines_)
        if (level >= min) out.push_back(text);
      return out;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

   private:
    mutable std::mutex lines_mutex_;
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> saved_;
};

}  // namespace vellmar::testing
