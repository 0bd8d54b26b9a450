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
class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
  }

  bool try_lock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++serving_;
    }
    turn_.notify_all();  // each waiter knows its own ticket
  }

  // Threads holding or waiting for the mutex.
  std::uint64_t holders_and_waiters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ - serving_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the ticket the next caller of lock() draws
  std::uint64_t serving_ = 0;  // the ticket that holds the mutex
};

}  // namespace orvane::middleware2
