#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <condition_variable>
#include <string_view>
#include <utility>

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

namespace {

// spdlog hands its default logger to logging threads as a raw pointer, so
// replacing it while a DDS or monitor thread logs can destroy a logger in use.
// Instead one default logger is installed once and never destroyed (nor is the
// one it replaced); captures come and go as sinks of its thread-safe
// distributing sink.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::logger> previous;  // kept alive for threads that still hold it
  spdlog::level::level_enum normal_level = spdlog::level::info;
  int active = 0;
};

Shared& Install() {
  static Shared* shared = [] {
    auto* s = new Shared();  // never destroyed: loggers may outlive static destruction
    auto previous = spdlog::default_logger();
    s->previous = previous;
    s->normal_level = previous ? previous->level() : spdlog::level::info;
    s->dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    if (previous) {
      // The console keeps showing what it showed before, no more.
      for (const auto& sink : previous->sinks()) {
        sink->set_level(s->normal_level);
        s->dist->add_sink(sink);
      }
    }
    s->logger = std::make_shared<spdlog::logger>(previous ? previous->name() : "", s->dist);
    s->logger->set_level(s->normal_level);
    spdlog::set_default_logger(s->logger);
    return s;
  }();
  return *shared;
}

// Installed before main, so before any thread can read the default logger:
// the swap itself is not synchronised with spdlog's unlocked reads of it.
const bool kInstalledBeforeMain = (Install(), true);

}  // namespace

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  Shared& shared = Install();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.dist->add_sink(sink_);
  if (shared.active++ == 0) shared.logger->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
  Shared& shared = Install();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.dist->remove_sink(sink_);
  if (--shared.active == 0) shared.logger->set_level(shared.normal_level);
}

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

// Not a base_sink: the gate's own lock is never held while a thread waits.
class LogGate::Sink : public spdlog::sinks::sink {
 public:
  explicit Sink(std::string part) : part_(std::move(part)) {}

  void log(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).find(part_) ==
        std::string_view::npos)
      return;
    std::unique_lock<std::mutex> lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --held_;
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  bool WaitHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  const std::string part_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

LogGate::LogGate(std::string part) : sink_(std::make_shared<Sink>(std::move(part))) {
  Shared& shared = Install();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.dist->add_sink(sink_);
}

LogGate::~LogGate() {
  Open();  // removing the sink waits for the line it holds
  Shared& shared = Install();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.dist->remove_sink(sink_);
}

bool LogGate::WaitHeld(std::chrono::milliseconds timeout) const {
  return sink_->WaitHeld(timeout);
}

void LogGate::Open() { sink_->Open(); }

}  // namespace orvane::test
