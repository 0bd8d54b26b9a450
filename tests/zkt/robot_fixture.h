// A simulated arm and a Robot connected to it, for the Robot tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_arm.h"
#include "support/expect_throw.h"
#include "support/test_serial.h"
#include "support/wait_for.h"
#include "zkt/robot.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt::testing {

inline const std::vector<std::string> kLoopback{"127.0.0.1"};

struct RobotSetup {
  std::string model = "Talvo4";
  sim::ArmOptions arm;
  bool verbose = false;
  bool lite = false;
};

// Serves the arm, connects the robot and, unless lite, waits for the first
// stream sample so that state queries see the arm.
class SimRobot {
 public:
  explicit SimRobot(RobotSetup setup = {})
      : arm_(test::NextTestSerial(setup.model), setup.arm),
        robot_(arm_.serial(), kLoopback, setup.verbose, setup.lite) {
    if (!setup.lite) {
      EXPECT_TRUE(arm_.WaitMatched(sim::kFullClient));
      EXPECT_TRUE(test::WaitFor([&] { return !robot_.states().motor_velocity.empty(); }));
    }
  }

  sim::Arm& arm() { return arm_; }
  Robot& robot() { return robot_; }
  Robot::Impl& impl() { return Robot::Impl::Of(robot_); }

  // The robot's view catches up with the arm's after a change on the arm.
  template <class Pred>
  bool Sees(Pred pred) {
    return test::WaitFor(pred);
  }

 private:
  sim::Arm arm_;
  Robot robot_;
};

}  // namespace orvane::zkt::testing
