// The request channel's mutex: callers get it in the order they asked.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "middleware2/fifo_mutex.h"
#include "support/wait_for.h"

namespace orvane::middleware2 {
namespace {

// A thread that waits for the mutex, in order (lock) or for the first turn
// (lock_first), and then notes its id.
struct Waiter {
  int id;
  bool first;
};

// Starts one thread per waiter while the caller holds `mutex`, each queued
// before the next starts; each appends its id to `order` once it has the
// mutex. False when one never queued.
bool QueueWaiters(FifoMutex& mutex, const std::vector<Waiter>& waiters, std::vector<int>& order,
                  std::vector<std::thread>& threads) {
  for (const Waiter& w : waiters) {
    threads.emplace_back([&mutex, &order, w] {
      if (w.first) {
        mutex.lock_first();
      } else {
        mutex.lock();
      }
      std::lock_guard<FifoMutex> lock(mutex, std::adopt_lock);
      order.push_back(w.id);
    });
    if (!test::WaitFor([&] { return mutex.holders_and_waiters() == 1u + threads.size(); })) {
      ADD_FAILURE() << "waiter " << w.id << " never queued";
      return false;
    }
  }
  return true;
}

// Threads queue one by one behind the holder; the holder then unlocks and at
// once locks again, as a caller looping on the channel does. Every thread that
// was waiting gets the mutex before the holder has it back: in the order they
// came, except that callers of lock_first go ahead of every waiter of lock(),
// also of those that came before them, in the order they came themselves.
TEST(FifoMutexTest, WaitersGoInTheOrderTheyCameFirstTurnsAheadAndBeforeOneThatLocksAgain) {
  struct Case {
    const char* name;
    std::vector<Waiter> waiters;
    std::vector<int> order;  // 0: the holder, locking again
  };
  const Case kCases[] = {
      {"in order", {{1, false}, {2, false}, {3, false}, {4, false}}, {1, 2, 3, 4, 0}},
      {"first turns among them",
       {{1, false}, {2, false}, {10, true}, {3, false}, {11, true}},
       {10, 11, 1, 2, 3, 0}},
  };
  for (const auto& c : kCases) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      FifoMutex mutex;
      std::vector<int> order;  // written under the mutex
      std::vector<std::thread> waiters;
      mutex.lock();
      QueueWaiters(mutex, c.waiters, order, waiters);
      EXPECT_FALSE(mutex.try_lock());
      mutex.unlock();
      mutex.lock();
      order.push_back(0);
      mutex.unlock();
      for (auto& t : waiters) t.join();
      EXPECT_EQ(order, c.order);
      EXPECT_TRUE(mutex.try_lock());
      EXPECT_EQ(mutex.holders_and_waiters(), 1u);
      mutex.unlock();
    }
  }
}

}  // namespace
}  // namespace orvane::middleware2
