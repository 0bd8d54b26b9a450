#pragma once
#include <spdlog/spdlog.h>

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

}  // namespace orvane::test
