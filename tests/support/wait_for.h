#pragma once
// The one polling helper of the tests: waits for a condition instead of
// sleeping for a guessed time. The timeout is a generous upper bound for a
// slow machine, never a timing check.
#include <chrono>
#include <thread>

namespace orvane::test {

inline constexpr std::chrono::milliseconds kDefaultWait{10000};

// Polls `pred` every 2 ms until it holds (true) or `timeout` passes (false);
// `pred` is evaluated once more at the deadline.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kDefaultWait) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return static_cast<bool>(pred());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace orvane::test
