#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane::middleware2 {

// A mutex that goes to the waiting threads in the order they asked for it. A
// thread that unlocks and locks again at once queues behind those already
// waiting, where with std::mutex it would often win it back before a woken
// waiter runs: a caller looping on a request channel would otherwise hold off
// a stop for as long as it loops. Satisfies Lockable.
//
// lock_first() queues ahead of every waiter of lock(), behind the holder and
// earlier callers of lock_first() only: the turn of a stop, which must not
// wait for requests queued before it.
class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock() { Take(later_); }
  void lock_first() { Take(first_); }

  bool try_lock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ || first_.waiting() || later_.waiting()) return false;
    ++later_.next;
    ++later_.granted;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    turn_.notify_all();  // each waiter knows its own ticket
  }

  // Threads holding or waiting for the mutex.
  std::uint64_t holders_and_waiters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (held_ ? 1 : 0) + first_.waiting() + later_.waiting();
  }

 private:
  // Tickets of one lane, drawn by the callers in the order they come.
  struct Lane {
    std::uint64_t next = 0;     // the ticket the next caller draws
    std::uint64_t granted = 0;  // the ticket that gets the mutex next
    std::uint64_t waiting() const { return next - granted; }
  };

  void Take(Lane& lane) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = lane.next++;
    turn_.wait(lock, [&] {
      return !held_ && lane.granted == ticket && (&lane == &first_ || !first_.waiting());
    });
    ++lane.granted;
    held_ = true;
  }

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  bool held_ = false;
  Lane first_, later_;
};

}  // namespace orvane::middleware2
