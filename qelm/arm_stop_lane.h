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
// all times; a stop is handed to one of the threads waiting when it is asked
// for, never to one made after, and the stop that takes the last one makes
// the next, so that a stop asked for while others are in flight goes out at
// once as well (the rule asks again only when an arm came nearer in a motion
// mode, which no earlier stop, whatever it still waits for, is known to hold).
class ArmStopLane {
 public:
  // Asked by a stop before each of its requests goes on the wire: true when
  // the request is not to be sent (see Close).
  using GiveUp = std::function<bool()>;
  using Stop = std::function<void(const GiveUp&)>;

  // Returns once its first thread waits. `ended` counts the stops whose
  // outcome was taken.
  explicit ArmStopLane(std::atomic<uint64_t>& ended);
  // Closes the lane, lets the stops in flight end, then ends the threads.
  ~ArmStopLane();
  ArmStopLane(const ArmStopLane&) = delete;
  ArmStopLane& operator=(const ArmStopLane&) = delete;

  void Start(Stop stop);
  // From now on only the stop whose request went out last (the one on the
  // wire) sends anything: it makes the rest of its attempts, while every
  // other stop, in flight or asked for later, is told to give up at its next
  // request. A stop that gave up is no failure: its outcome is "not stopped"
  // with no error.
  void Close();
  // Takes the outcome of every stop that has ended, each once, adding the
  // failures to `errors`. Of the last stop asked for: nothing while it is in
  // flight (or none was), else whether it stopped the arm; the rule has moved
  // on from the earlier ones.
  std::optional<bool> Ended(std::vector<std::exception_ptr>& errors);
  // Some stop's outcome is still to be taken.
  bool InFlight() const;
  // For tests: the threads made so far, and those waiting with no stop
  // handed to them.
  std::vector<std::thread::id> thread_ids() const;
  std::size_t waiting() const;

 private:
  using Job = std::pair<uint64_t, Stop>;  // a stop and its number
  // A thread waiting for a stop, on that thread's stack while it waits.
  struct Waiter {
    std::condition_variable wake;
    std::optional<Job> job;
  };
  struct Outcome {
    uint64_t number;
    std::exception_ptr error;
    bool gave_up;
  };

  void AddThread();
  void Serve();
  // The answer to a stop's GiveUp; records the stop that sends.
  bool GiveUpSending(uint64_t number);

  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Waiter*> waiters_;  // in the order they began to wait
  std::deque<Job> queue_;        // asked for while no thread waited
  std::vector<Outcome> done_;
  uint64_t last_ = 0;     // number of the last stop asked for
  uint64_t untaken_ = 0;  // stops asked for whose outcome was not taken
  uint64_t sending_ = 0;  // number of the stop whose request went out last
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::atomic<uint64_t>& ended_;
};

}  // namespace orvane::qelm
