#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

namespace orvane::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<LogLine> LogCapture::lines() const { return sink_->lines(); }

bool LogCapture::Has(spdlog::level::level_enum level, const std::string& text) const {
  for (const auto& l : sink_->lines())
    if (l.level == level && l.text == text) return true;
  return false;
}

size_t LogCapture::Count(const std::string& part) const {
  size_t n = 0;
  for (const auto& l : sink_->lines())
    if (l.text.find(part) != std::string::npos) ++n;
  return n;
}

void LogCapture::Clear() { sink_->clear(); }

}  // namespace orvane::test
