// A simulated arm and a Robot connected to it, for the Robot tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "msgs/common/procedure_ids.h"
#include "sim/sim_arm.h"
#include "support/expect_throw.h"
#include "support/log_capture.h"
#include "support/test_serial.h"
#include "support/wait_for.h"
#include "zkt/robot.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt::testing {

inline const std::vector<std::string> kLoopback{"127.0.0.1"};

// For the tests that compare what a switch or a stop sent, on a loaded
// machine. The 1 kHz samples may be older than the default freshness by the
// time a switch reads them: a sample counts as fresh for kFreshUnderLoad
// (Robot::Impl::fresh_sample_) where the arm must be known to be idle. A
// reply may come later than the robot link's 2 s, when the attempt would go
// out again: each attempt waits kReplyTimeoutUnderLoad. Tests of a stale
// sample keep the default freshness, tests of an unanswered attempt the 2 s.
inline constexpr std::chrono::seconds kFreshUnderLoad{1};
inline constexpr double kReplyTimeoutUnderLoad = 10.0;
// Both.
inline void TolerateLoad(Robot::Impl& impl) {
  impl.fresh_sample_ = kFreshUnderLoad;
  impl.client_->operations_rpc_.SetReplyTimeout(kReplyTimeoutUnderLoad);
}

// The mode codes of every mode request the arm received, in order.
inline std::vector<int32_t> ModeRequests(const sim::Arm& arm) {
  std::vector<int32_t> modes;
  for (const auto& r : arm.OperationRequests(procedure::kSwitchCtrlMode)) {
    modes.insert(modes.end(), r.int_args().begin(), r.int_args().end());
  }
  return modes;
}

struct RobotSetup {
  std::string model = "Talvo4";
  sim::ArmOptions arm;
  bool verbose = false;
  bool lite = false;
};

// Serves the arm, connects the robot and, unless lite, waits for the first
// stream sample (if the arm publishes any) so that state queries see the arm.
class SimRobot {
 public:
  explicit SimRobot(RobotSetup setup = {})
      : arm_(test::NextTestSerial(setup.model), setup.arm),
        robot_(arm_.serial(), kLoopback, setup.verbose, setup.lite) {
    if (!setup.lite) {
      EXPECT_TRUE(arm_.WaitMatched(sim::kFullClient));
      if (setup.arm.stream_rate_hz > 0) {
        EXPECT_TRUE(test::WaitFor([&] { return !robot_.states().motor_velocity.empty(); }));
      }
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

// The robot link's pending motion command, as the next publish would send it.
inline zkt_msgs::msg::MotionCommands Pending(Robot::Impl& impl) {
  auto& pub = impl.client_->motion_commands_pub_;
  std::lock_guard<std::mutex> lock(pub.mutex_);
  return pub.pending_msg_;
}

// A fault that refuses every request of its id: sim::OperationFault or sim::DataFault.
template <class Fault>
Fault Refusing() {
  Fault fault;
  fault.fail = true;
  return fault;
}

// A command call that must be refused with the exception class `type` and the
// text "[orvane::zkt::Robot::<op>] <text>", in the control mode `mode`.
struct Refusal {
  const char* op;
  Mode mode;
  std::function<void()> call;
  const std::type_info& type;
  std::string text;
};

// A test with one SimRobot whose journal starts empty, for tests that compare
// what a command sent with what it should send.
class SimRobotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::WaitFor([&] { return robot().operational(); }));
    arm().ClearJournal();  // the constructor's requests
  }

  sim::Arm& arm() { return sim_.arm(); }
  Robot& robot() { return sim_.robot(); }
  Robot::Impl& impl() { return sim_.impl(); }
  std::size_t Requests() { return arm().OperationRequests().size(); }

  // Sets the controller's control mode and waits until the robot has seen it.
  void SetMode(Mode mode) {
    arm().SetControlMode(static_cast<uint16_t>(mode));
    ASSERT_TRUE(test::WaitFor([&] { return robot().mode() == mode; }));
  }

  void ExpectRefused(const std::vector<Refusal>& refusals) {
    for (const auto& r : refusals) {
      SCOPED_TRACE(std::string(r.op) + ": " + r.text);
      SetMode(r.mode);
      test::ExpectThrowExactly(r.call, r.type,
                               "[orvane::zkt::Robot::" + std::string(r.op) + "] " + r.text);
    }
  }

  // Declared first, destroyed last: the robot link logs until it is gone.
  test::LogCapture log_;
  SimRobot sim_;
};

}  // namespace orvane::zkt::testing
