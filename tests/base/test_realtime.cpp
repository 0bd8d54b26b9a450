// Real-time scheduling where the process may: threads started in an
// OrdinaryPriorityScope run at ordinary priority and their creator gets its
// own back, and a thread that holds a PriorityInheritingMutex runs at the
// priority of a real-time thread waiting for it.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/realtime.h"
#include "support/scheduling.h"
#include "support/wait_for.h"

namespace orvane::base {
namespace {

using orvane::test::OrdinaryPriorityOnly;
using orvane::test::ProcessMayRaise;
using orvane::test::RunningPriority;
using orvane::test::WaitFor;

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The policy of a thread started now, and of this thread after it ran.
struct Policies {
  int started;
  int creator_after;
};
Policies StartThread() {
  int started = -1;
  std::thread([&] { started = sched_getscheduler(0); }).join();
  return {started, sched_getscheduler(0)};
}

TEST(OrdinaryPriorityScope, ThreadsStartedInItRunAtOrdinaryPriorityAndTheCreatorGetsItsOwnBack) {
  if (!ProcessMayRaise()) GTEST_SKIP() << "this process may not raise priorities";
  std::thread([] {
    sched_param high{};
    high.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &high), 0);
    Policies inside{};
    {
      OrdinaryPriorityScope scope;
      EXPECT_TRUE(scope.lowered());
      inside = StartThread();
    }
    EXPECT_EQ(inside.started, SCHED_OTHER);
    EXPECT_EQ(inside.creator_after, SCHED_OTHER);
    // Once it ends, this thread and what it starts are real-time again.
    int policy = -1;
    sched_param after{};
    pthread_getschedparam(pthread_self(), &policy, &after);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(after.sched_priority, high.sched_priority);
    EXPECT_EQ(StartThread().started, SCHED_FIFO);
  }).join();
}

// The state letter of this process's thread `id` (R running, S sleeping...).
char State(pid_t id) {
  std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return stat.substr(stat.rfind(')') + 2, 1)[0];
}

// A thread of ordinary priority takes `mutex` and holds it until released; a
// thread at real-time priority then waits for it. Returns the holder's
// running priority before, and once the waiter sleeps on the mutex (the
// kernel lends its priority as it puts it to sleep).
template <class Mutex>
std::pair<int, int> HolderPriority(Mutex& mutex) {
  std::promise<pid_t> holder_id;
  std::promise<void> release;
  std::atomic<pid_t> waiter_id{0};
  std::thread holder([&, go = release.get_future()]() mutable {
    std::lock_guard<std::mutex> lock(mutex);
    holder_id.set_value(ThreadId());
    go.wait();
  });
  const pid_t id = holder_id.get_future().get();
  const int ordinary = RunningPriority(id);
  std::thread waiter([&] {
    EXPECT_TRUE(RunAtRealTime());
    waiter_id = ThreadId();
    std::lock_guard<std::mutex> lock(mutex);
  });
  EXPECT_TRUE(WaitFor([&] { return waiter_id.load() != 0 && State(waiter_id.load()) == 'S'; }));
  const int while_waited_for = RunningPriority(id);
  release.set_value();
  holder.join();
  waiter.join();
  return {ordinary, while_waited_for};
}

TEST(PriorityInheritingMutex, ItsHolderRunsAtTheRealTimeWaitersPriority) {
  if (!ProcessMayRaise()) GTEST_SKIP() << "this process may not raise priorities";
  PriorityInheritingMutex inheriting;
  const auto [ordinary, waited_for] = HolderPriority(inheriting);
  EXPECT_GE(ordinary, 0);
  EXPECT_LT(waited_for, 0) << "the holder ran at " << waited_for << ", its own " << ordinary;
  // The same with a plain mutex: the holder keeps its own, which is what the
  // check above tells from the inherited one.
  std::mutex plain;
  const auto [plain_ordinary, plain_waited_for] = HolderPriority(plain);
  EXPECT_EQ(plain_waited_for, plain_ordinary);
}

TEST(PriorityInheritingMutex, WorksWithAConditionVariable) {
  PriorityInheritingMutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::thread notifier([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
    }
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ready; }));
  lock.unlock();
  notifier.join();
}

}  // namespace
}  // namespace orvane::base
