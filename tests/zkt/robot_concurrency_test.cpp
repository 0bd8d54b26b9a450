// A second thread stops the arm while its owner streams motion commands, as
// the self-collision monitor does. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "robot_fixture.h"

namespace orvane::zkt {
namespace {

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
      if (impl.PublishJointCommands(command).code == 100000) ++sent;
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
  impl.PublishJointCommands(command);
  EXPECT_EQ(impl.seq_num_.load(), 1u);
}

}  // namespace
}  // namespace orvane::zkt
