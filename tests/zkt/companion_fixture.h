#pragma once
// One simulated arm and a Robot connected to it, for the classes built from a
// Robot (Device, Gripper, FileIO).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_arm.h"
#include "support/log_capture.h"
#include "tests/zkt/robot_fixture.h"
#include "zkt/robot.h"

namespace orvane::zkt::testing {

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override { arm_.ClearJournal(); }

  static sim::OperationFault Refused() {
    sim::OperationFault fault;
    fault.fail = true;
    return fault;
  }

  // Requests of one procedure the controller received so far.
  std::size_t Sent(uint16_t procedure) const { return arm_.OperationRequests(procedure).size(); }

  SimRobot sim_;
  sim::Arm& arm_ = sim_.arm();
  Robot& robot_ = sim_.robot();
  const std::string serial_ = arm_.serial();
  orvane::test::LogCapture log_;
};

}  // namespace orvane::zkt::testing
