// The collision monitor's stop lanes on their own: a stop runs on a thread
// that was already waiting for it, one asked for while another is in flight
// as well, and each outcome is taken once.
#include "qelm/arm_stop_lane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace orvane::qelm {
namespace {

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
  lane.Start([&] {
    first_ran.set_value(std::this_thread::get_id());
    first_released.wait_for(test::kDefaultWait);  // bounded, should the test fail first
  });
  EXPECT_TRUE(Among(before_first, first_ran.get_future().get()));

  // The first holds its thread; the spare made when it took the last one
  // waits for the next.
  ASSERT_TRUE(test::WaitFor([&] { return lane.waiting() >= 1; }));
  const auto before_second = lane.thread_ids();
  lane.Start([&] { second_ran.set_value(std::this_thread::get_id()); });
  auto second = second_ran.get_future();
  const bool went = second.wait_for(test::kDefaultWait) == std::future_status::ready;
  release_first.set_value();
  ASSERT_TRUE(went) << "the second stop waited for the first";
  EXPECT_TRUE(Among(before_second, second.get()));
}

TEST(ArmStopLaneTest, OutcomesAreTakenOnceAndTheLastOneTells) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<uint64_t> ended{0};
  ArmStopLane lane(ended);
  std::vector<std::exception_ptr> errors;
  EXPECT_EQ(lane.Ended(errors), std::nullopt);  // none asked for
  EXPECT_FALSE(lane.InFlight());

  lane.Start([&] {
    released.wait_for(test::kDefaultWait);
    throw std::runtime_error("earlier stop failed");
  });
  lane.Start([] {});  // the last one asked for, which stops the arm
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

  lane.Start([] { throw std::runtime_error("failed"); });
  std::optional<bool> last;
  ASSERT_TRUE(test::WaitFor([&] { return (last = lane.Ended(errors)).has_value(); }));
  EXPECT_FALSE(*last);
  EXPECT_EQ(errors.size(), 2u);
}

TEST(ArmStopLaneTest, DestructionLetsTheStopsAskedForRun) {
  std::atomic<int> ran{0};
  std::atomic<uint64_t> ended{0};
  {
    ArmStopLane lane(ended);
    for (int i = 0; i < 5; ++i) lane.Start([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace orvane::qelm
