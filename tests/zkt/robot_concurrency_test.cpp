// A second thread stops the arm while its owner streams motion commands, as
// the self-collision monitor does. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "robot_fixture.h"

namespace orvane::zkt {
namespace {

using testing::Pending;
using testing::SimRobot;

TEST(RobotConcurrency, StopFromAnotherThreadWhileTheOwnerStreams) {
  SimRobot sr;
  Robot& robot = sr.robot();
  Robot::Impl& impl = sr.impl();
  zkt_msgs::msg::JointCommands command;
  command.position(std::vector<float>(7, 0.0f));
  command.velocity(std::vector<float>(7, 0.0f));

  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread owner([&] {
    while (!done.load()) {
      // A best-effort write may be refused under load; only the numbering matters here.
      const Robot::Impl::MotionLock lock(impl.motion_mu_);
      if (impl.PublishJointCommands(command, lock).code == 100000) ++sent;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool streaming = test::WaitFor([&] { return sent.load() >= 10; });
  for (int i = 0; streaming && i < 5; ++i) {
    EXPECT_NO_THROW(robot.SwitchMode(Mode::RT_JOINT_POSITION));
    EXPECT_NO_THROW(robot.Stop());
  }
  done = true;
  owner.join();
  ASSERT_TRUE(streaming);

  // Every command carried a number counted from a reset, never 0.
  ASSERT_TRUE(sr.arm().WaitForMotionCommands(1, std::chrono::seconds(5)));
  for (const auto& m : sr.arm().motion_commands()) EXPECT_GE(m.sequence_num(), 1u);
  // After the last Stop the owner's next command starts again from 1.
  robot.Stop();
  EXPECT_EQ(impl.seq_num_.load(), 0u);
  impl.PublishJointCommands(command, Robot::Impl::MotionLock(impl.motion_mu_));
  EXPECT_EQ(impl.seq_num_.load(), 1u);
}

// The owner streams through the public command while the test switches to
// the streaming mode and stops, over and over. The controller takes each mode
// at once but acknowledges it late, so the states report the new mode before
// SwitchMode resets the numbering: no command may be numbered in between.
TEST(RobotConcurrency, NumbersStartAtOneAfterEveryResetAndNeverRepeat) {
  SimRobot sr;
  Robot& robot = sr.robot();
  Robot::Impl& impl = sr.impl();
  sim::OperationFault late_ack;
  late_ack.delay = std::chrono::milliseconds(30);
  sr.arm().InjectOperationFault(7, late_ack);

  const std::vector<double> q(7, 0.0);
  std::atomic<bool> done{false};
  std::atomic<std::size_t> sent{0};
  std::vector<std::uint64_t> numbers;  // the owner's; read after the join
  std::atomic<bool> failed{false};
  std::string failure;  // read after the join
  std::thread owner([&] {
    while (!done.load()) {
      try {
        robot.StreamJointPosition(q, q, q);
        // Only the owner numbers; 0 means a reset came after this command.
        if (const std::uint64_t n = impl.seq_num_.load(); n != 0) numbers.push_back(n);
        ++sent;
      } catch (const std::logic_error&) {
        // not in the streaming mode, or a switch under way
      } catch (const std::exception& e) {
        failure = e.what();
        failed = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  constexpr std::size_t kSwitches = 5;
  for (std::size_t i = 0; i < kSwitches; ++i) {
    const std::size_t before = sent.load();
    EXPECT_NO_THROW(robot.SwitchMode(Mode::RT_JOINT_POSITION));
    if (!test::WaitFor([&] { return sent.load() >= before + 5 || failed.load(); })) {
      ADD_FAILURE() << "the owner's commands were never admitted";
      break;
    }
    EXPECT_NO_THROW(robot.Stop());
    // Nothing of the stream was admitted after the reset.
    EXPECT_EQ(Pending(impl), zkt_msgs::msg::MotionCommands());
  }
  done = true;
  owner.join();
  ASSERT_TRUE(failure.empty()) << failure;

  // One run of numbers per switch to the streaming mode, each 1, 2, 3, ...
  std::vector<std::vector<std::uint64_t>> runs;
  for (std::uint64_t n : numbers) {
    if (runs.empty() || n <= runs.back().back()) runs.emplace_back();
    runs.back().push_back(n);
  }
  EXPECT_EQ(runs.size(), kSwitches);
  for (const auto& run : runs) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (run[i] != i + 1) {
        ADD_FAILURE() << "run of " << run.size() << " numbers has " << run[i] << " at " << i;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::zkt
