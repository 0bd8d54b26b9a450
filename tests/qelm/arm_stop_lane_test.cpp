// The collision monitor's stop lanes on their own: a stop runs on a thread
// that was already waiting for it, one asked for while another is in flight
// as well, each outcome is taken once, and a closed lane sends only the stop
// on the wire.
#include "qelm/arm_stop_lane.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace orvane::qelm {
namespace {

using GiveUp = ArmStopLane::GiveUp;

bool Among(const std::vector<std::thread::id>& ids, std::thread::id id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What the stops below use outlives the lane, which lets them end first.
TEST(ArmStopLaneTest, EveryStopRunsOnAThreadThatWasWaitingForIt) {
  std::promise<void> release_first;
  std::shared_future<void> first_released = release_first.get_future().share();
  std::promise<std::thread::id> first_ran, second_ran;
  std::atomic<uint64_t> ended{0};
  ArmStopLane lane(ended);
  ASSERT_EQ(lane.waiting(), 1u) << "no thread waits once the lane is made";

  const auto before_first = lane.thread_ids();
  lane.Start([&](const GiveUp&) {
    first_ran.set_value(std::this_thread::get_id());
    first_released.wait_for(test::kDefaultWait);  // bounded, should the test fail first
  });
  EXPECT_TRUE(Among(before_first, first_ran.get_future().get()));

  // The first holds its thread; the spare made when it took the last one
  // waits for the next.
  ASSERT_TRUE(test::WaitFor([&] { return lane.waiting() >= 1; }));
  const auto before_second = lane.thread_ids();
  lane.Start([&](const GiveUp&) { second_ran.set_value(std::this_thread::get_id()); });
  auto second = second_ran.get_future();
  const bool went = second.wait_for(test::kDefaultWait) == std::future_status::ready;
  release_first.set_value();
  ASSERT_TRUE(went) << "the second stop waited for the first";
  EXPECT_TRUE(Among(before_second, second.get()));
}

// A thread of the process held in a signal handler until released, as a busy
// machine holds a woken thread of ordinary priority before it runs.
std::atomic<bool> g_held{false};
std::atomic<bool> g_release{false};
extern "C" void HoldThread(int) {
  g_held.store(true);
  const timespec millisecond{0, 1000000};
  for (int i = 0; i < 10000 && !g_release.load(); ++i) nanosleep(&millisecond, nullptr);
}

std::set<pid_t> ProcessThreads() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return ids;
}
std::set<pid_t> Added(const std::set<pid_t>& now, const std::set<pid_t>& before) {
  std::set<pid_t> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::inserter(added, added.end()));
  return added;
}
// Sleeping: blocked, here in its wait for a stop ('R' while it runs or may).
bool Sleeping(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() &&
         text[name_end + 2] == 'S';
}

// Without real-time priority a woken thread may run after the spare that the
// lane makes for the next stop: the stop is the woken thread's all the same.
TEST(ArmStopLaneTest, AStopIsTheWaitingThreadsEvenWhenTheSpareMadeAfterItRunsFirst) {
  struct sigaction hold {}, previous{};
  hold.sa_handler = HoldThread;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &hold, &previous), 0);
  g_held = false;
  g_release = false;
  std::atomic<uint64_t> ended{0};
  std::promise<std::thread::id> ran;
  auto ran_on = ran.get_future();
  {
    const auto before = ProcessThreads();
    ArmStopLane lane(ended);
    const auto waiting = lane.thread_ids();
    const auto waiting_tasks = Added(ProcessThreads(), before);
    ASSERT_EQ(waiting_tasks.size(), 1u);
    const pid_t waiter = *waiting_tasks.begin();
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), waiter, SIGUSR1), 0);
    ASSERT_TRUE(test::WaitFor([] { return g_held.load(); }));

    lane.Start([&](const GiveUp&) { ran.set_value(std::this_thread::get_id()); });
    auto spares = Added(ProcessThreads(), before);
    spares.erase(waiter);
    ASSERT_EQ(spares.size(), 1u) << "no spare made";
    // The spare has run: it took the stop, or waits for the next.
    const bool spare_waits = test::WaitFor([&] {
      return ran_on.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             Sleeping(*spares.begin());
    });
    g_release = true;
    ASSERT_TRUE(spare_waits);
    ASSERT_EQ(ran_on.wait_for(test::kDefaultWait), std::future_status::ready);
    EXPECT_EQ(ran_on.get(), waiting.front()) << "run by the spare made after it";
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ArmStopLaneTest, OutcomesAreTakenOnceAndTheLastOneTells) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<uint64_t> ended{0};
  ArmStopLane lane(ended);
  std::vector<std::exception_ptr> errors;
  EXPECT_EQ(lane.Ended(errors), std::nullopt);  // none asked for
  EXPECT_FALSE(lane.InFlight());

  lane.Start([&](const GiveUp&) {
    released.wait_for(test::kDefaultWait);
    throw std::runtime_error("earlier stop failed");
  });
  lane.Start([](const GiveUp&) {});  // the last one asked for, which stops the arm
  EXPECT_TRUE(lane.InFlight());
  ASSERT_TRUE(test::WaitFor([&] { return lane.Ended(errors).has_value(); }));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(lane.InFlight()) << "the earlier stop is still under way";

  release.set_value();
  ASSERT_TRUE(test::WaitFor([&] {
    // Of an earlier stop: its failure is reported, but says nothing of the last.
    EXPECT_EQ(lane.Ended(errors), std::nullopt);
    return !errors.empty();
  }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(lane.InFlight());
  EXPECT_EQ(ended.load(), 2u);

  lane.Start([](const GiveUp&) { throw std::runtime_error("failed"); });
  std::optional<bool> last;
  ASSERT_TRUE(test::WaitFor([&] { return (last = lane.Ended(errors)).has_value(); }));
  EXPECT_FALSE(*last);
  EXPECT_EQ(errors.size(), 2u);
}

// Stops that send as a request channel does: each asks before each attempt.
// The first is on the wire when the lane closes and makes its next attempt;
// the second, still waiting for the channel, and a third asked for after the
// close give up, which is no failure.
TEST(ArmStopLaneTest, AClosedLaneSendsOnlyTheStopOnTheWire) {
  struct Channel {
    std::promise<void> on_wire, free;
    std::shared_future<void> freed = free.get_future().share();
    std::promise<bool> retry_given_up, second_given_up, third_given_up;
  };
  const auto channel = std::make_shared<Channel>();
  // Gives up as a request does: unsent, the stop fails.
  const auto attempt = [](const GiveUp& give_up, std::promise<bool>& given_up) {
    const bool unsent = give_up();
    given_up.set_value(unsent);
    if (unsent) throw std::runtime_error("not sent");
  };
  std::atomic<uint64_t> ended{0};
  ArmStopLane lane(ended);
  lane.Start([channel, attempt](const GiveUp& give_up) {
    if (give_up()) throw std::runtime_error("first attempt not sent");
    channel->on_wire.set_value();
    channel->freed.wait_for(test::kDefaultWait);  // the attempt goes unanswered
    attempt(give_up, channel->retry_given_up);
  });
  channel->on_wire.get_future().wait();
  lane.Start([channel, attempt](const GiveUp& give_up) {
    channel->freed.wait_for(test::kDefaultWait);  // queued behind the first
    attempt(give_up, channel->second_given_up);
  });
  lane.Close();
  lane.Start([channel, attempt](const GiveUp& give_up) {
    attempt(give_up, channel->third_given_up);
  });
  channel->free.set_value();

  EXPECT_FALSE(channel->retry_given_up.get_future().get()) << "the stop on the wire cut short";
  EXPECT_TRUE(channel->second_given_up.get_future().get());
  EXPECT_TRUE(channel->third_given_up.get_future().get());
  std::vector<std::exception_ptr> errors;
  std::optional<bool> last;
  ASSERT_TRUE(test::WaitFor([&] {
    if (const auto stopped = lane.Ended(errors)) last = stopped;
    return !lane.InFlight();
  }));
  EXPECT_TRUE(errors.empty()) << "a stop not sent reported as failed";
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(*last) << "the last stop, not sent, taken for one that stopped the arm";
}

TEST(ArmStopLaneTest, DestructionLetsTheStopsAskedForRun) {
  std::atomic<int> ran{0};
  std::atomic<uint64_t> ended{0};
  {
    ArmStopLane lane(ended);
    for (int i = 0; i < 5; ++i) lane.Start([&](const GiveUp&) { ++ran; });
  }
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace orvane::qelm
