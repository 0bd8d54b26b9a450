// The request channel's mutex: callers get it in the order they asked.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "middleware2/fifo_mutex.h"
#include "support/wait_for.h"

namespace orvane::middleware2 {
namespace {

// Threads queue one by one behind the holder; the holder then unlocks and at
// once locks again, as a caller looping on the channel does. Every thread that
// was waiting gets the mutex before the holder has it back.
TEST(FifoMutexTest, WaitersGoInTheOrderTheyCameAndBeforeOneThatLocksAgain) {
  constexpr int kWaiters = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    FifoMutex mutex;
    std::vector<int> order;  // written under the mutex
    mutex.lock();
    std::vector<std::thread> waiters;
    for (int i = 1; i <= kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        std::lock_guard<FifoMutex> lock(mutex);
        order.push_back(i);
      });
      if (!test::WaitFor([&] { return mutex.holders_and_waiters() == 1u + i; })) {
        ADD_FAILURE() << "waiter " << i << " never queued";
        break;
      }
    }
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
    mutex.lock();
    order.push_back(0);
    mutex.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_EQ(mutex.holders_and_waiters(), 1u);
    mutex.unlock();
  }
}

}  // namespace
}  // namespace orvane::middleware2
