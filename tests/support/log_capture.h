#pragma once
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

// Records every line (all levels) that goes through spdlog's default logger
// while it exists. Safe while other threads log: the default logger is never
// replaced under them, the capture is a sink added to it and removed again.
// Lines logged at debug and trace are recorded while any capture exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // True when some line at `level` equals `text` exactly.
  bool Has(spdlog::level::level_enum level, const std::string& text) const;
  // Number of lines whose text contains `part`.
  size_t Count(const std::string& part) const;
  void Clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// A console that has stopped taking output, for one kind of line: a thread
// that logs a line containing `part` stays inside that log call until the
// gate opens. Other lines pass, unless they come while a thread is held: the
// logger writes one line at a time, as a console sink does.
class LogGate {
 public:
  explicit LogGate(std::string part);
  ~LogGate();  // opens first
  LogGate(const LogGate&) = delete;
  LogGate& operator=(const LogGate&) = delete;

  // True once a thread is held (false when `timeout` passed first).
  bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void Open();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace orvane::test
