// One arm's stops for the collision monitor. Private to qelm/: included by
// its sources and tests only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::qelm {

// Runs one arm's stops beside the measuring cycle, so that the cycle keeps its
// period however long the arm takes to answer, each on a thread that is
// already waiting for it, at real-time priority where the process may: a
// thread made for a stop must first be scheduled, which beside a busy loop on
// every core takes up to hundreds of milliseconds. One thread waits ready at
// all times; the stop that takes the last one makes the next, so that a stop
// asked for while others are in flight goes out at once as well (the rule
// asks again only when an arm came nearer in a motion mode, which no earlier
// stop, whatever it still waits for, is known to hold).
class ArmStopLane {
 public:
  // Returns once its first thread waits. `ended` counts the stops whose
  // outcome was taken.
  explicit ArmStopLane(std::atomic<uint64_t>& ended);
  // Lets the stops in flight or queued end, then ends the threads.
  ~ArmStopLane();
  ArmStopLane(const ArmStopLane&) = delete;
  ArmStopLane& operator=(const ArmStopLane&) = delete;

  void Start(std::function<void()> stop);
  // Takes the outcome of every stop that has ended, each once, adding the
  // failures to `errors`. Of the last stop asked for: nothing while it is in
  // flight (or none was), else whether it stopped the arm; the rule has moved
  // on from the earlier ones.
  std::optional<bool> Ended(std::vector<std::exception_ptr>& errors);
  // Some stop's outcome is still to be taken.
  bool InFlight() const;
  // For tests: the threads made so far, and those waiting for a stop.
  std::vector<std::thread::id> thread_ids() const;
  std::size_t waiting() const;

 private:
  void AddThread();
  void Serve();

  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable ready_;
  std::deque<std::pair<uint64_t, std::function<void()>>> queue_;
  std::vector<std::pair<uint64_t, std::exception_ptr>> done_;
  std::size_t waiting_ = 0;  // threads waiting for a stop
  uint64_t last_ = 0;        // number of the last stop asked for
  uint64_t untaken_ = 0;     // stops asked for whose outcome was not taken
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::atomic<uint64_t>& ended_;
};

}  // namespace orvane::qelm
