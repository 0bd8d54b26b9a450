// A Robot connected to a simulated arm of its own, for the tests of the
// single-arm interface. The tests drive the arm's states through sim::Arm and
// read what the robot sent in the arm's request journal.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_arm.h"
#include "support/expect_throw.h"
#include "support/log_capture.h"
#include "support/test_serial.h"
#include "support/wait_for.h"
#include "zkt/robot.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt::testing {

using test::ExpectThrow;

// A fault that refuses every request of its id: sim::OperationFault or sim::DataFault.
template <class Fault>
Fault Refusing() {
  Fault fault;
  fault.fail = true;
  return fault;
}

class RobotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(robot_ = std::make_unique<Robot>(serial_, std::vector<std::string>{"127.0.0.1"},
                                                     false, false));
    ASSERT_TRUE(arm_.WaitMatched(sim::kFullClient));
    // The operational status needs the first stream sample.
    ASSERT_TRUE(test::WaitFor([&] { return robot_->operational(); }));
    arm_.ClearJournal();  // the constructor's requests
  }

  Robot::Impl& impl() { return Robot::Impl::Of(*robot_); }

  // Sets the controller's control mode and waits until the robot has seen it.
  void SetMode(Mode mode) {
    arm_.SetControlMode(static_cast<uint16_t>(mode));
    ASSERT_TRUE(test::WaitFor([&] { return robot_->mode() == mode; }));
  }

  std::size_t Requests() const { return arm_.OperationRequests().size(); }

  // Declared first, destroyed last: the robot link logs until it is gone.
  test::LogCapture log_;
  std::string serial_ = test::NextTestSerial();
  sim::Arm arm_{serial_};
  std::unique_ptr<Robot> robot_;
};

}  // namespace orvane::zkt::testing
