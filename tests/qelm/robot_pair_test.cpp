// Construction, lifetime and state queries of a pair of simulated arms.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "msgs/common/procedure_ids.h"
#include "pair_fixture.h"
#include "support/expect_throw.h"
#include "support/log_capture.h"
#include "zkt/robot.h"

namespace orvane::qelm::test {
namespace {

using namespace std::chrono_literals;
using orvane::test::ExpectThrowExactly;
using orvane::test::WaitFor;

// The exit banner is counted in several tests: one occurrence after a failed or destroyed pair,
// and none when arguments are refused before any arm is contacted.
const char* const kExitBanner = ">>>>> Orvane QELM exited <<<<<";

// Options for a simulated arm whose reported version the client refuses, as the refusal tests
// below expect.
sim::ArmOptions WrongVersion() {
  sim::ArmOptions options;
  options.version = "v2.0";
  return options;
}

TEST_F(PairTest, FirstArmRefusedIsReportedOnceTheSecondConnected) {
  // Only the first arm gets the refused version; the second runs with default options.
  Serve(WrongVersion());
  // The second arm answers its version request late, so the first arm's
  // refusal is known long before the second arm is through.
  sim::OperationFault slow;
  slow.delay = 1000ms;
  arm2_->InjectOperationFault(procedure::kServerVersion, slow);
  orvane::test::LogCapture log;
  // The throw must be exactly std::logic_error, not a subclass, and its message is tagged
  // "(first)" with the first arm's serial.
  ExpectThrowExactly(
      [&] { Connect(); }, typeid(std::logic_error),
      "[orvane::qelm::RobotPair](first) Version of this client is incompatible with robot [" +
          arm1_->serial() + "]");
  // The second arm got past its slow answer before the error left.
  EXPECT_EQ(arm2_->OperationRequests(procedure::kRobotInfo).size(), 1u);
  // The capture starts before Connect, so the startup banner and the connecting line are logged
  // even though the pair fails.
  EXPECT_TRUE(log.Has(spdlog::level::info,
                      "| | | | | | | | | |  Orvane QELM v1.2  | | | | | | | | | |"));
  EXPECT_TRUE(log.Has(spdlog::level::info, "[orvane::qelm::RobotPair] Connecting to robot pair [" +
                                               arm1_->serial() + "]-[" + arm2_->serial() +
                                               "] ..."));
  // A single exit banner, although both arms were being connected.
  EXPECT_EQ(log.Count(kExitBanner), 1u);
  // The second arm's link is gone with the failed pair.
  EXPECT_TRUE(WaitFor([&] { return !arm2_->IsMatched(sim::kHeartbeat); }));
}

TEST_F(PairTest, SecondArmRefusedReleasesTheFirst) {
  // Mirror of the test above: the refused version is on the second arm only.
  Serve({}, WrongVersion());
  orvane::test::LogCapture log;
  ExpectThrowExactly(
      [&] { Connect(); }, typeid(std::logic_error),
      "[orvane::qelm::RobotPair](second) Version of this client is incompatible with robot [" +
          arm2_->serial() + "]");
  EXPECT_EQ(log.Count(kExitBanner), 1u);
  // Polled with WaitFor rather than checked at once, since the first arm's link is released after
  // the throw has been checked.
  EXPECT_TRUE(WaitFor([&] { return !arm1_->IsMatched(sim::kHeartbeat); }));
}

TEST_F(PairTest, CarelessArgumentsAreRefusedBeforeAnythingConnects) {
  Serve();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The same serial number as the arm keeps it: spaces dropped, '_' for '-'.
  std::string same = " " + arm1_->serial() + " ";
  // Only the first '-' is swapped, so this relies on the simulated serial containing one; find
  // would otherwise return npos.
  same[same.find('-')] = '_';
  const char* kBase =
      "[orvane::qelm::RobotPair] Input parameter [translations_in_world] contains value outside "
      "the valid range";
  const std::string kTwice =
      "[orvane::qelm::RobotPair] Input parameter [robots_sn] names the robot [" + arm1_->serial() +
      "] twice";
  struct Case {
    const char* name;
    RobotPair::PerArm<std::string> serials;
    Translations bases;
    std::string error;
  };
  // Non-finite bases on either arm give the same kBase message; duplicate serials, literal or
  // respelled, give kTwice.
  const Case kCases[] = {
      {"NaN base of the first arm", {arm1_->serial(), arm2_->serial()}, {{nan, 0, 0}, {}}, kBase},
      {"infinite base of the second arm", {arm1_->serial(), arm2_->serial()},
       {{}, {0, 0, -inf}}, kBase},
      {"same serial twice", {arm1_->serial(), arm1_->serial()}, {}, kTwice},
      {"same serial written otherwise", {arm1_->serial(), same}, {}, kTwice},
  };
  orvane::test::LogCapture log;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Constructed directly, not through the fixture, so each refusal must happen in the
    // constructor itself.
    ExpectThrowExactly([&] { RobotPair(c.serials, c.bases, kLoopback); },
                       typeid(std::invalid_argument), c.error);
  }
  // Not even the banner: no arm was asked anything.
  EXPECT_EQ(log.Count(kExitBanner), 0u);
  // Neither arm received a request of any procedure.
  EXPECT_TRUE(arm1_->OperationRequests().empty());
  EXPECT_TRUE(arm2_->OperationRequests().empty());
}

TEST_F(PairTest, HandlesOutliveThePair) {
  ServeAndConnect();
  // A second call to instances() compares equal, so the pair hands out the same handles each time.
  const auto handles = pair_->instances();
  EXPECT_EQ(pair_->instances(), handles);
  EXPECT_EQ(handles.first->info().serial_number, arm1_->serial());
  EXPECT_EQ(handles.second->info().serial_number, arm2_->serial());
  {
    orvane::test::LogCapture log;
    // Destroying the pair logs its exit once but must leave the handles it gave out connected.
    pair_.reset();
    EXPECT_EQ(log.Count(kExitBanner), 1u);
  }
  // Still connected and still following its arm.
  arm2_->SetDigitalInput(4, true);
  EXPECT_TRUE(handles.second->connected());
  // Input 4, set after the pair is gone, still reaches the second handle, so its state updates
  // keep running.
  EXPECT_TRUE(WaitFor([&] { return handles.second->digital_inputs()[4]; }));
}

TEST_F(PairTest, PerArmQueriesComeInArmOrder) {
  ServeAndConnect();
  arm2_->SetProgramRunning(true);
  ASSERT_TRUE(WaitFor([&] { return pair_->busy(); }));
  // which_busy reports (first, second) in arm order; only the second arm runs a program.
  EXPECT_EQ(pair_->which_busy(), std::make_pair(false, true));

  // Different inputs on each arm, so swapped sides would show in the checks below.
  arm1_->SetDigitalInput(0, true);
  arm2_->SetDigitalInput(17, true);
  ASSERT_TRUE(WaitFor([&] {
    const auto inputs = pair_->digital_inputs();
    return inputs.first[0] && inputs.second[17];
  }));
  const auto inputs = pair_->digital_inputs();
  EXPECT_FALSE(inputs.first[17]);
  EXPECT_FALSE(inputs.second[0]);

  const auto info = pair_->info();
  EXPECT_EQ(info.first.serial_number, arm1_->serial());
  EXPECT_EQ(info.second.serial_number, arm2_->serial());
}

TEST_F(PairTest, ConnectedNeedsBothArms) {
  ServeAndConnect();
  EXPECT_TRUE(pair_->connected());
  // Pausing the second arm's states alone is enough for the pair to report disconnected; resuming
  // brings it back.
  arm2_->PauseStates();
  EXPECT_TRUE(WaitFor([&] { return !pair_->connected(); }));
  arm2_->ResumeStates();
  EXPECT_TRUE(WaitFor([&] { return pair_->connected(); }));
}

}  // namespace
}  // namespace orvane::qelm::test
