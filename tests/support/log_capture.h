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

// Replaces spdlog's default logger with one that records every line (all
// levels), and restores the previous default logger when destroyed.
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
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace orvane::test
