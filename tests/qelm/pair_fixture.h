// Two simulated arms in this process and a RobotPair connected to them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qelm/robot_pair.h"
#include "sim/sim_arm.h"
#include "support/test_serial.h"
#include "support/wait_for.h"
#include "zkt/data_types.h"

namespace orvane::qelm::test {

inline const std::vector<std::string> kLoopback{"127.0.0.1"};
using Translations = RobotPair::PerArm<RobotPair::Translation>;

class PairTest : public ::testing::Test {
 protected:
  // Serves both arms; options let a test make one arm refuse or lag.
  void Serve(sim::ArmOptions first = {}, sim::ArmOptions second = {}) {
    arm1_ = std::make_unique<sim::Arm>(orvane::test::NextTestSerial(), std::move(first));
    arm2_ = std::make_unique<sim::Arm>(orvane::test::NextTestSerial(), std::move(second));
  }
  std::unique_ptr<RobotPair> Connect(const Translations& translations = {}) {
    return std::make_unique<RobotPair>(std::make_pair(arm1_->serial(), arm2_->serial()),
                                       translations, kLoopback);
  }
  // Serves both arms with default options and connects the pair.
  void ServeAndConnect(const Translations& translations = {}) {
    Serve();
    pair_ = Connect(translations);
  }

  // Both arms switched to `mode` on the simulated side, as the pair sees
  // them, with the journals cleared afterwards.
  void PutBothIn(zkt::Mode mode) {
    arm1_->SetControlMode(static_cast<uint16_t>(mode));
    arm2_->SetControlMode(static_cast<uint16_t>(mode));
    ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->mode() == std::make_pair(mode, mode); }));
    arm1_->ClearJournal();
    arm2_->ClearJournal();
  }

  std::unique_ptr<sim::Arm> arm1_;
  std::unique_ptr<sim::Arm> arm2_;
  std::unique_ptr<RobotPair> pair_;  // destroyed before the arms
};

}  // namespace orvane::qelm::test
