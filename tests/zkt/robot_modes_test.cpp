// Robot modes, enabling, fault clearing, brakes and automatic recovery,
// checked against the simulated controller's journal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "robot_fixture.h"
#include "support/log_capture.h"

namespace orvane::zkt {
namespace {

using namespace std::chrono_literals;
using test::ExpectThrowExactly;
using testing::ModeRequests;
using testing::Pending;
using testing::RobotSetup;
using testing::SimRobot;

// Stop's refusals also carry this SwitchMode tag, as the Stop checks below expect.
const std::string kSwitchTag = "[orvane::zkt::Robot::SwitchMode] ";

// A default setup with verbose logging, for RobotModesTest, whose switch test reads the log.
RobotSetup Verbose() {
  RobotSetup setup;
  setup.verbose = true;
  return setup;
}

// One verbose SimRobot per test, made load-tolerant before the test body runs.
class RobotModesTest : public ::testing::Test {
 protected:
  // Raises the sample freshness and the reply timeout so that switches on a loaded machine neither
  // take stale samples for fresh ones nor resend requests.
  RobotModesTest() { testing::TolerateLoad(impl_); }

  // Members are initialised in declaration order, so sr_ must stay above the three references
  // taken from it.
  SimRobot sr_{Verbose()};
  sim::Arm& arm_ = sr_.arm();
  Robot& robot_ = sr_.robot();
  Robot::Impl& impl_ = sr_.impl();

  // Waits on the raw external mode from the real-time states rather than robot().mode(), so codes
  // outside Mode (0, 12, 13) can be waited for too.
  void StartIn(uint16_t mode) {
    arm_.SetControlMode(mode);
    ASSERT_TRUE(sr_.Sees([&] { return impl_.client_->realtime_states_sub_.CurrExtCtrlMode() == mode; }));
  }
  // One numbered joint command (to the current positions, so nothing moves).
  void SendOneCommand() {
    // Targets the current positions, so the arm does not move.
    zkt_msgs::msg::JointCommands command;
    command.position(arm_.joint_positions());
    // After this publish seq_num_ is 1 and a command is pending; the switch tests check that a
    // switch clears both and a refusal keeps them.
    ASSERT_EQ(impl_.PublishJointCommands(command, Robot::Impl::MotionLock(impl_.motion_mu_)).code,
              100000);
  }
};

TEST_F(RobotModesTest, ModesOutsideIdleToSuperPrimitiveAreRefused) {
  // 0 and 12 can come from the controller but are not accepted as requests; the refusal comes
  // before any request, as the check below shows.
  for (int code : {0, 12, -1, 99}) {
    SCOPED_TRACE(code);
    ExpectThrowExactly([&] { robot_.SwitchMode(static_cast<Mode>(code)); },
                       typeid(std::invalid_argument), kSwitchTag + "Invalid control mode input");
  }
  EXPECT_TRUE(arm_.OperationRequests(7).empty());
}

// Cases run in order on one arm: each starts the controller in the mode `start`, publishes one
// command, optionally sets the arm moving, then switches, and `requests` lists the mode codes
// sent. When not starting in IDLE (1) the switch goes through IDLE first, as {1, 9} and {1, 2}
// show.
TEST_F(RobotModesTest, SwitchSequencesResetTheCounterAndClearThePendingCommand) {
  const std::string no_stop = "[orvane::zkt::Robot] Time taken to decelerate and stop the robot: 700 ms";
  struct Case {
    const char* name;
    uint16_t start;
    Mode requested;
    bool moving;
    // How long the arm takes to stand still after IDLE; std::nullopt keeps it moving, so the
    // switch gives up waiting after 700 ms and logs that at debug level.
    std::optional<std::chrono::milliseconds> idle_stop;
    std::vector<int> requests;
    bool waited_700;
  };
  const Case cases[] = {
      {"IDLE to IDLE sends nothing", 1, Mode::IDLE, false, 0ms, {}, false},
      {"IDLE to NRT_JOINT_POSITION", 1, Mode::NRT_JOINT_POSITION, false, 0ms, {6}, false},
      {"arm stops at once", 5, Mode::RT_CARTESIAN_MOTION_FORCE, true, 0ms, {1, 9}, false},
      {"arm still moving after 700 ms", 6, Mode::RT_JOINT_TORQUE, true, std::nullopt, {1, 2}, true},
      {"automatic recovery counts as known", 12, Mode::IDLE, false, 0ms, {1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartIn(c.start);
    SendOneCommand();
    arm_.SetIdleStopTime(c.idle_stop);
    if (c.moving) {
      // Drives every joint toward 2.5 so that the robot sees motion before the switch.
      arm_.SetJointTargets(std::vector<float>(7, 2.5f));
      ASSERT_TRUE(sr_.Sees([&] { return !robot_.stopped(); }));
    }
    // Clears the journal so only the switch's own requests are compared.
    arm_.ClearJournal();
    test::LogCapture log;

    robot_.SwitchMode(c.requested);

    EXPECT_EQ(ModeRequests(arm_), c.requests);
    // The counter is reset and the pending command emptied even in the IDLE to IDLE case, where
    // nothing is sent.
    EXPECT_EQ(impl_.seq_num_.load(), 0u);
    EXPECT_EQ(Pending(impl_), zkt_msgs::msg::MotionCommands());
    // The stop-time line is logged once for every start mode except IDLE, whether or not an IDLE
    // request went out (the recovery case sends one and logs it).
    EXPECT_EQ(log.Count("Time taken to decelerate and stop the robot"), c.start == 1 ? 0u : 1u);
    EXPECT_EQ(log.Has(spdlog::level::debug, no_stop), c.waited_700);
    EXPECT_TRUE(log.Has(spdlog::level::info,
                        "[orvane::zkt::Robot] Control mode switched to [" +
                            kExtCtrlModeNames[static_cast<std::size_t>(c.requested)] + "]"));
    // Puts the joints back at zero so the next case starts from rest.
    arm_.SetJointPositions(std::vector<float>(7, 0.0f));
  }
}

constexpr int kIdleCode = static_cast<int>(Mode::IDLE);
constexpr int kRtCode = static_cast<int>(Mode::RT_JOINT_POSITION);

// The rule over what this client knows: the arm is known to be in IDLE only
// when the latest sample is fresh and says IDLE and this client's last mode
// request, if any, was acknowledged IDLE.
TEST(ModeRecordTest, KnownIdleOnlyOnAFreshIdleSampleAndAnIdleAcknowledgement) {
  using Clock = ModeRecord::Clock;
  // One fixed `now` makes the ages exact, so the boundary cases are not disturbed by time passing.
  const auto now = Clock::now();
  const auto fresh = ModeRecord::kFreshSample;
  struct Case {
    const char* name;
    int request;
    int sample_mode;
    Clock::duration age;
    bool known_idle;
  };
  // An age of exactly kFreshSample is still fresh and one nanosecond more is stale, so the window
  // is inclusive. A request in doubt or an RT acknowledgement overrides a fresh IDLE sample. The
  // last row dates the sample at the clock's epoch with mode 0, standing for no sample at all.
  const Case kCases[] = {
      {"no request, fresh IDLE", ModeRecord::kNoRequest, kIdleCode, 0ms, true},
      {"IDLE acknowledged, fresh IDLE", kIdleCode, kIdleCode, 0ms, true},
      {"IDLE acknowledged, IDLE just fresh", kIdleCode, kIdleCode, fresh, true},
      {"IDLE acknowledged, IDLE just stale", kIdleCode, kIdleCode, fresh + 1ns, false},
      {"IDLE acknowledged, fresh RT", kIdleCode, kRtCode, 0ms, false},
      {"IDLE acknowledged, stale RT", kIdleCode, kRtCode, 1s, false},
      {"RT acknowledged, fresh IDLE", kRtCode, kIdleCode, 0ms, false},
      {"request in doubt, fresh IDLE", ModeRecord::kInDoubt, kIdleCode, 0ms, false},
      {"no request, no sample", ModeRecord::kNoRequest, 0, now.time_since_epoch(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModeRecord record;
    record.request = c.request;
    record.sample.mode = static_cast<std::uint16_t>(c.sample_mode);
    record.sample.at = now - c.age;
    EXPECT_EQ(record.KnownIdle(now), c.known_idle);
  }
  // The window is the caller's.
  ModeRecord record;
  record.sample.mode = kIdleCode;
  record.sample.at = now - 50ms;
  // A 50 ms old IDLE sample is stale under the default window but fresh when the caller passes 50
  // ms, the inclusive bound.
  EXPECT_FALSE(record.KnownIdle(now));
  EXPECT_TRUE(record.KnownIdle(now, 50ms));
}

// Waits until the robot has a states sample that arrived after `t`.
bool SampleAfter(SimRobot& sr, ModeRecord::Clock::time_point t) {
  // Compares arrival stamps on the robot side, so any sample newer than `t` counts, whatever mode
  // it reports.
  return test::WaitFor([&] { return sr.impl().ModesKnown().sample.at > t; });
}

// Waits until the robot has a sample of the arm in IDLE built after `t`
// (with the arm's states lag).
bool IdleShownSince(SimRobot& sr, ModeRecord::Clock::time_point t, std::chrono::milliseconds lag) {
  return test::WaitFor([&] {
    const auto sample = sr.impl().ModesKnown().sample;
    return sample.at > t + lag && sample.mode == kIdleCode;
  });
}

// The second of two switches in a row goes through IDLE: whether the states
// keep up, lag behind the replies (a sample after the first acknowledgement
// still reports IDLE), or pause before they show the first mode.
TEST(RobotModes, SecondOfTwoSwitchesInARowGoesThroughIdle) {
  // The mode of the first switch; its code 6 is the first expected request.
  const uint16_t kFirst = static_cast<uint16_t>(Mode::NRT_JOINT_POSITION);
  struct Case {
    const char* name;
    std::chrono::milliseconds lag;
    bool pause;  // the states pause when the arm takes the first mode
  };
  const Case kCases[] = {
      {"the states keep up", 0ms, false},
      {"the states lag 5 ms behind the replies", 5ms, false},
      {"the states lag 30 ms behind the replies", 30ms, false},
      {"the states pause before they show the first mode", 0ms, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SimRobot sr;
    sim::Arm& arm = sr.arm();
    testing::TolerateLoad(sr.impl());
    ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::IDLE; }));
    arm.SetStatesLag(c.lag);
    // Applies each requested mode on the arm; in the pause case the states stop as the first mode
    // is taken, so the robot never sees it, and any later request resumes them.
    arm.SetOperationHandler(7, [&](const zkt_msgs::msg::RPCRequest& q, zkt_msgs::msg::RPCReply&) {
      const auto mode = static_cast<uint16_t>(q.int_args().at(0));
      if (c.pause && mode == kFirst) {
        arm.PauseStates();
      } else {
        arm.ResumeStates();
      }
      arm.SetControlMode(mode);
    });
    sr.robot().SwitchMode(Mode::NRT_JOINT_POSITION);
    if (!c.pause) {
      // Waits for a sample after the first switch has returned; with a lag that sample may still
      // report IDLE, which must not be read as the arm being idle.
      ASSERT_TRUE(SampleAfter(sr, ModeRecord::Clock::now()));
    }
    // Expected {6, 1, 10}: the second switch sends IDLE (1) before its own mode in every case.
    sr.robot().SwitchMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
    EXPECT_EQ(ModeRequests(arm), (std::vector<int>{6, 1, 10}));
  }
}

// A Stop a moment after a switch, while the states lag behind the replies
// and a sample after the acknowledgement still reports IDLE, is sent: the
// arm ends in IDLE.
TEST(RobotModes, StopRightAfterASwitchIsSentWhileLaggingStatesReportIdle) {
  // One arm for all lags; each trial starts from an IDLE that the lagging states have shown.
  SimRobot sr;
  sim::Arm& arm = sr.arm();
  testing::TolerateLoad(sr.impl());
  for (auto lag : {1ms, 2ms, 5ms, 30ms}) {
    arm.SetStatesLag(lag);
    for (int trial = 0; trial < 2; ++trial) {
      SCOPED_TRACE("lag " + std::to_string(lag.count()) + " ms, trial " + std::to_string(trial));
      // Makes sure the arm is idle and the robot has seen it before the switch, so the previous
      // trial's Stop has settled.
      ASSERT_TRUE(IdleShownSince(sr, ModeRecord::Clock::now(), lag));
      arm.ClearJournal();
      sr.robot().SwitchMode(Mode::RT_JOINT_POSITION);
      // A sample after the switch returned still reports IDLE when it lags; Stop must not take
      // that as stand-still.
      ASSERT_TRUE(SampleAfter(sr, ModeRecord::Clock::now()));
      sr.robot().Stop();
      // The RT request and then the Stop's IDLE request were both sent.
      EXPECT_EQ(ModeRequests(arm), (std::vector<int>{kRtCode, kIdleCode}));
      EXPECT_EQ(arm.control_mode(), kIdleCode);
    }
  }
}

// This client's Stop was acknowledged, then another client put the arm in RT
// and the states reported it before they paused: once that sample is stale,
// the acknowledgement does not stand in for it, and a switch goes through
// IDLE.
TEST(RobotModes, SwitchGoesThroughIdleWhenTheSampleContradictingItsLastStopIsStale) {
  SimRobot sr;
  // Only the reply timeout is raised; the sample freshness stays at its default, since the test
  // depends on the sample going stale.
  sr.impl().client_->operations_rpc_.SetReplyTimeout(testing::kReplyTimeoutUnderLoad);
  sim::Arm& arm = sr.arm();
  Robot& robot = sr.robot();
  // Each pause length is checked after the states stop; the shortest is 12 ms.
  for (auto paused : {12ms, 30ms, 100ms}) {
    SCOPED_TRACE("paused " + std::to_string(paused.count()) + " ms");
    arm.SetControlMode(static_cast<uint16_t>(kRtCode));
    ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::RT_JOINT_POSITION; }));
    robot.Stop();
    // This client's last request is now an acknowledged IDLE.
    ASSERT_EQ(sr.impl().ModesKnown().request, kIdleCode);
    // Another client's RT, reported for 50 ms before the states pause.
    arm.SetControlMode(static_cast<uint16_t>(kRtCode));
    ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::RT_JOINT_POSITION; }));
    // Waits for a sample arriving 50 ms after now, so the RT mode has been reported for at least
    // 50 ms before the pause.
    ASSERT_TRUE(SampleAfter(sr, ModeRecord::Clock::now() + 50ms));
    arm.PauseStates();
    // Waits until the last sample is at least `paused` old.
    ASSERT_TRUE(test::WaitFor([&] {
      return ModeRecord::Clock::now() - sr.impl().ModesKnown().sample.at >= paused;
    }));
    // The robot still shows the stale RT sample.
    ASSERT_EQ(robot.mode(), Mode::RT_JOINT_POSITION);
    arm.ClearJournal();
    robot.SwitchMode(Mode::NRT_JOINT_POSITION);
    // The switch sends IDLE first, because the stale RT sample, not the earlier IDLE
    // acknowledgement, is what counts.
    EXPECT_EQ(ModeRequests(arm), (std::vector<int>{kIdleCode, 6}));
    arm.ResumeStates();
  }
}

// A Stop on an arm known to be idle sends nothing: a fresh sample says IDLE,
// and this client has sent no mode request yet, or its last one was
// acknowledged IDLE. One in doubt (here refused) makes the Stop go out.
TEST(RobotModes, StopOnAnArmKnownIdleSendsNothing) {
  // Three phases on one arm: no request yet, an acknowledged IDLE, and a refused request.
  SimRobot sr;
  sim::Arm& arm = sr.arm();
  Robot& robot = sr.robot();
  testing::TolerateLoad(sr.impl());
  ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::IDLE; }));
  arm.ClearJournal();
  robot.Stop();
  // A fresh IDLE sample with no mode request since connecting is enough to skip the request.
  EXPECT_EQ(ModeRequests(arm), std::vector<int>{}) << "no request since the connection";

  arm.SetControlMode(static_cast<uint16_t>(kRtCode));
  ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::RT_JOINT_POSITION; }));
  robot.Stop();
  // Waits until a sample built after the Stop reports IDLE, so the sample is fresh and agrees with
  // the acknowledgement.
  ASSERT_TRUE(IdleShownSince(sr, ModeRecord::Clock::now(), 0ms));
  arm.ClearJournal();
  robot.Stop();
  EXPECT_EQ(ModeRequests(arm), std::vector<int>{}) << "the last acknowledged request was IDLE";

  // A refused switch leaves the last request in doubt, so the next Stop cannot be skipped.
  arm.InjectOperationFault(7, testing::Refusing<sim::OperationFault>());
  EXPECT_THROW(robot.SwitchMode(Mode::NRT_JOINT_POSITION), std::runtime_error);
  arm.ClearFaults();
  arm.ClearJournal();
  robot.Stop();
  EXPECT_EQ(ModeRequests(arm), std::vector<int>{kIdleCode}) << "the last request was refused";
  EXPECT_EQ(arm.control_mode(), kIdleCode);
}

// A stop decided on what was known before a switch of this client that found
// the arm idle (the collision monitor's, whose thread ran late) sends nothing:
// the motion it was decided on has been stopped, and the switch is a later
// command that it must not undo. Decided once that switch had begun, or
// before a switch that found the mode in doubt, it goes out.
TEST(RobotModes, StopDecidedBeforeASwitchThatFoundTheArmIdleSendsNothing) {
  // StopUnlessOvertaken(t) is given the time the stop was decided and returns whether it sent
  // anything.
  SimRobot sr;
  sim::Arm& arm = sr.arm();
  Robot& robot = sr.robot();
  Robot::Impl& impl = sr.impl();
  testing::TolerateLoad(impl);
  constexpr int kNrtCode = static_cast<int>(Mode::NRT_JOINT_POSITION);
  arm.SetControlMode(static_cast<uint16_t>(kRtCode));
  ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::RT_JOINT_POSITION; }));
  robot.Stop();
  // Starts from an arm known to be idle: an acknowledged IDLE that a fresh sample confirms.
  ASSERT_TRUE(IdleShownSince(sr, ModeRecord::Clock::now(), 0ms));

  const auto before_switch = ModeRecord::Clock::now();
  arm.ClearJournal();
  robot.SwitchMode(Mode::NRT_JOINT_POSITION);
  // Decided before a switch that found the arm idle, the stop returns false and sends nothing.
  EXPECT_FALSE(impl.StopUnlessOvertaken(before_switch));
  EXPECT_EQ(ModeRequests(arm), std::vector<int>{kNrtCode}) << "the stop undid the switch";
  EXPECT_EQ(arm.control_mode(), kNrtCode);

  // Decided now, after that switch, the stop goes out and the arm ends in IDLE.
  EXPECT_TRUE(impl.StopUnlessOvertaken(ModeRecord::Clock::now()));
  EXPECT_EQ(ModeRequests(arm), (std::vector<int>{kNrtCode, kIdleCode}));
  EXPECT_EQ(arm.control_mode(), kIdleCode);

  // Another client has set a mode: the switch goes through IDLE, knowing no
  // stand-still before it, and a stop decided before it still goes out.
  arm.SetControlMode(static_cast<uint16_t>(kRtCode));
  ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::RT_JOINT_POSITION; }));
  // Decided after another client set RT but before this client's switch, which found the mode in
  // doubt.
  const auto in_doubt = ModeRecord::Clock::now();
  robot.SwitchMode(Mode::NRT_JOINT_POSITION);
  // Cleared after the switch, so the IDLE that the switch sent first is not counted; only the
  // stop's request remains.
  arm.ClearJournal();
  EXPECT_TRUE(impl.StopUnlessOvertaken(in_doubt));
  EXPECT_EQ(ModeRequests(arm), std::vector<int>{kIdleCode});
}

// States that have paused tell nothing of a mode that another client set
// since: a stop goes out although their last sample said IDLE, long before
// the link counts as lost.
TEST(RobotModes, StopIsSentWhenTheStatesPausedAfterReportingIdle) {
  // Default freshness: the test needs the IDLE sample to go stale while the link still counts as
  // connected.
  SimRobot sr;
  Robot::Impl& impl = sr.impl();
  ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::IDLE; }));
  sr.arm().PauseStates();
  // The mode change happens while the states are paused, so the robot never sees it.
  sr.arm().SetControlMode(static_cast<uint16_t>(Mode::RT_JOINT_POSITION));
  // Waits until the last IDLE sample is older than the default freshness window.
  ASSERT_TRUE(test::WaitFor([&] {
    return ModeRecord::Clock::now() - impl.ModesKnown().sample.at > ModeRecord::kFreshSample;
  }));
  // Still connected, so the request goes out only because the sample is stale, not because the
  // link is lost.
  EXPECT_TRUE(sr.robot().connected());
  sr.arm().ClearJournal();
  EXPECT_NO_THROW(sr.robot().Stop());
  EXPECT_EQ(ModeRequests(sr.arm()), std::vector<int>{1});
  EXPECT_EQ(sr.arm().control_mode(), 1);
  sr.arm().ResumeStates();
}

// Starts in mode 5 with one published command, so seq_num_ is 1 and a command is pending.
TEST_F(RobotModesTest, RefusalsLeaveCounterAndPendingCommandAlone) {
  StartIn(5);
  SendOneCommand();
  const auto pending = Pending(impl_);
  // The arm takes IDLE but refuses torque mode.
  arm_.SetOperationHandler(7, [this](const zkt_msgs::msg::RPCRequest& q, zkt_msgs::msg::RPCReply& r) {
    if (q.int_args().at(0) == 2) {
      r.success(false);
    } else {
      arm_.SetControlMode(static_cast<uint16_t>(q.int_args().at(0)));
    }
  });
  ExpectThrowExactly([&] { robot_.SwitchMode(Mode::RT_JOINT_TORQUE); }, typeid(std::runtime_error),
                     kSwitchTag + "Failed to switch control mode to [RT_JOINT_TORQUE]");
  // IDLE was taken before the refusal.
  EXPECT_EQ(ModeRequests(arm_), (std::vector<int>{1, 2}));
  // The counter and pending command are left untouched even though the arm did go to IDLE.
  EXPECT_EQ(impl_.seq_num_.load(), 1u);
  EXPECT_EQ(Pending(impl_), pending);

  // Back to mode 5 for the Stop check, with every mode request refused from here on.
  StartIn(5);
  arm_.SetOperationHandler(7, [](const zkt_msgs::msg::RPCRequest&, zkt_msgs::msg::RPCReply& r) {
    r.success(false);
  });
  ExpectThrowExactly([&] { robot_.Stop(); }, typeid(std::runtime_error),
                     kSwitchTag + "Failed to switch control mode to IDLE");
  // A refused Stop also leaves the counter alone.
  EXPECT_EQ(impl_.seq_num_.load(), 1u);
}

TEST_F(RobotModesTest, StateRefusalsComeBeforeAnyRequest) {
  // Reported codes 0 and 13 both leave the mode unknown, and a switch is refused before any
  // request is sent.
  for (uint16_t reported : {0, 13}) {
    SCOPED_TRACE(reported);
    StartIn(reported);
    ExpectThrowExactly([&] { robot_.SwitchMode(Mode::NRT_JOINT_POSITION); },
                       typeid(std::logic_error), kSwitchTag + "Robot is in an unknown control mode");
  }
  StartIn(1);
  // This safety state makes the robot not operational, with the reason "Not enabled".
  arm_.SetSafetyState(72);
  ASSERT_TRUE(sr_.Sees([&] { return !robot_.operational(); }));
  // Unlike an unknown mode, a non-operational robot refuses Stop as well.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { robot_.SwitchMode(Mode::NRT_JOINT_POSITION); }, [&] { robot_.Stop(); }}) {
    ExpectThrowExactly(call, typeid(std::logic_error),
                       kSwitchTag + "Robot is not operational: Not enabled");
  }
  EXPECT_TRUE(arm_.OperationRequests(7).empty());
}

// Three-joint Brevanton: every joint mode is refused as unsupported before any request is sent,
// and a Cartesian mode goes out directly from IDLE.
TEST(RobotModes, BrevantonRefusesTheJointModes) {
  RobotSetup setup;
  setup.model = "Brevanton";
  setup.arm.joint_count = 3;
  SimRobot sr(setup);
  testing::TolerateLoad(sr.impl());
  for (Mode m : {Mode::RT_JOINT_TORQUE, Mode::RT_JOINT_IMPEDANCE, Mode::NRT_JOINT_IMPEDANCE,
                 Mode::RT_JOINT_POSITION, Mode::NRT_JOINT_POSITION}) {
    ExpectThrowExactly([&] { sr.robot().SwitchMode(m); }, typeid(std::invalid_argument),
                       kSwitchTag + "Control mode [" +
                           kExtCtrlModeNames[static_cast<std::size_t>(m)] +
                           "] is not yet supported on Brevanton");
  }
  sr.robot().SwitchMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
  EXPECT_EQ(ModeRequests(sr.arm()), std::vector<int>{10});
}

// A lite robot stays BOOTING yet may switch, because the operational check is skipped; an unknown
// mode is still refused.
TEST(RobotModes, LiteSkipsTheOperationalCheckButNotTheModeCheck) {
  RobotSetup setup;
  setup.lite = true;
  SimRobot sr(setup);
  testing::TolerateLoad(sr.impl());
  ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::IDLE; }));
  EXPECT_EQ(sr.robot().operational_status(), OperationalStatus::BOOTING);
  sr.robot().SwitchMode(Mode::NRT_PLAN_EXECUTION);
  EXPECT_EQ(ModeRequests(sr.arm()), std::vector<int>{7});
  sr.arm().SetControlMode(0);
  ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::UNKNOWN; }));
  ExpectThrowExactly([&] { sr.robot().SwitchMode(Mode::NRT_PLAN_EXECUTION); },
                     typeid(std::logic_error), kSwitchTag + "Robot is in an unknown control mode");
}

// Before any real-time states sample the mode is unknown: a stop is sent all
// the same, any other switch is refused.
TEST(RobotModes, StopBeforeTheFirstStatesSampleIsSent) {
  // With no states published the mode stays UNKNOWN; lite skips SimRobot's waits, so the test
  // waits for the operations link itself.
  RobotSetup setup;
  setup.lite = true;
  setup.arm.states_rate_hz = 0;
  SimRobot sr(setup);
  ASSERT_TRUE(sr.arm().WaitMatched(sim::kOperations));
  ASSERT_EQ(sr.robot().mode(), Mode::UNKNOWN);
  ExpectThrowExactly([&] { sr.robot().SwitchMode(Mode::NRT_PLAN_EXECUTION); },
                     typeid(std::logic_error), kSwitchTag + "Robot is in an unknown control mode");
  // Stop is not refused for an unknown mode and sends IDLE.
  EXPECT_NO_THROW(sr.robot().Stop());
  EXPECT_EQ(ModeRequests(sr.arm()), std::vector<int>{1});
}

// Whenever the states leave the arm's mode in doubt, a stop goes out (and
// the arm ends in IDLE) where any other switch keeps its refusal.
TEST(RobotModes, StopIsSentWheneverTheModeIsNotKnownForSure) {
  const uint16_t kMoving = static_cast<uint16_t>(Mode::RT_JOINT_POSITION);
  RobotSetup no_stream;
  // Without stream samples the robot stays "System booting", which refuses other switches but not
  // Stop.
  no_stream.arm.stream_rate_hz = 0;
  struct Case {
    const char* name;
    RobotSetup setup;
    std::function<void(SimRobot&)> prepare;
    std::string switch_refusal;  // of SwitchMode(NRT_PLAN_EXECUTION)
  };
  // Each case leaves the mode in doubt in a different way; `switch_refusal` is what
  // SwitchMode(NRT_PLAN_EXECUTION) says, while Stop still sends IDLE (1) in every case.
  const Case kCases[] = {
      {"last states said IDLE, but they stopped coming", {},
       [&](SimRobot& sr) {
         ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::IDLE; }));
         sr.arm().PauseStates();
         ASSERT_TRUE(sr.Sees([&] { return !sr.robot().connected(); }));
         sr.arm().SetControlMode(kMoving);  // the controller has moved on
       },
       "Robot is not connected"},
      {"a mode outside the list", {},
       [](SimRobot& sr) {
         sr.arm().SetControlMode(13);
         ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::UNKNOWN; }));
       },
       "Robot is in an unknown control mode"},
      {"the unknown mode", {},
       [](SimRobot& sr) {
         sr.arm().SetControlMode(0);
         ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::UNKNOWN; }));
       },
       "Robot is in an unknown control mode"},
      {"no stream sample, the states report a motion mode", no_stream,
       [&](SimRobot& sr) {
         sr.arm().SetControlMode(kMoving);
         ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::RT_JOINT_POSITION; }));
       },
       "Robot is not operational: System booting"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SimRobot sr(c.setup);
    // The prepare lambdas use ASSERT, which only returns from the lambda; this stops the case when
    // one of them fails.
    ASSERT_NO_FATAL_FAILURE(c.prepare(sr));
    sr.arm().ClearJournal();
    ExpectThrowExactly([&] { sr.robot().SwitchMode(Mode::NRT_PLAN_EXECUTION); },
                       typeid(std::logic_error), kSwitchTag + c.switch_refusal);
    EXPECT_NO_THROW(sr.robot().Stop());
    EXPECT_EQ(ModeRequests(sr.arm()), std::vector<int>{1});
    EXPECT_EQ(sr.arm().control_mode(), 1);
  }
}

// An acknowledged IDLE is not yet a stop: the states must report it. A
// controller that leaves the arm in its mode gets IDLE once more, and the
// stop fails when that is not taken either.
TEST(RobotModes, StopIsOverOnlyOnceTheStatesReportIdle) {
  // The handler acknowledges the first `ignored` IDLE requests without applying them.
  struct Case {
    const char* name;
    int ignored;  // IDLE requests acknowledged but not carried out
    bool stops;
  };
  const Case kCases[] = {
      {"the second IDLE is taken", 1, true},
      {"no IDLE is taken", 2, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SimRobot sr;
    sim::Arm& arm = sr.arm();
    arm.SetControlMode(static_cast<uint16_t>(Mode::NRT_JOINT_POSITION));
    ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::NRT_JOINT_POSITION; }));
    std::atomic<int> ignored{0};
    // Requests past the ignored ones are applied.
    arm.SetOperationHandler(7, [&](const zkt_msgs::msg::RPCRequest& q, zkt_msgs::msg::RPCReply&) {
      if (ignored.load() < c.ignored) {
        ++ignored;
        return;
      }
      arm.SetControlMode(static_cast<uint16_t>(q.int_args().at(0)));
    });
    arm.ClearJournal();
    if (c.stops) {
      EXPECT_NO_THROW(sr.robot().Stop());
      EXPECT_EQ(arm.control_mode(), 1);
    } else {
      ExpectThrowExactly([&] { sr.robot().Stop(); }, typeid(std::runtime_error),
                         kSwitchTag + "Failed to switch control mode to IDLE");
    }
    // Two IDLE requests in both cases: Stop retries once when the states do not report IDLE, and
    // fails if the retry is not taken either.
    EXPECT_EQ(ModeRequests(arm), (std::vector<int>{1, 1}));
  }
}

// Enable sends one request with no arguments of any kind, and the robot becomes operational.
TEST(RobotEnable, EnablesANotEnabledArm) {
  RobotSetup setup;
  setup.arm.start_enabled = false;
  SimRobot sr(setup);
  ASSERT_EQ(sr.robot().operational_status(), OperationalStatus::NOT_ENABLED);
  sr.robot().Enable();
  const auto requests = sr.arm().OperationRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].int_args().empty());
  EXPECT_TRUE(requests[0].float_args().empty());
  EXPECT_TRUE(requests[0].string_args().empty());
  EXPECT_TRUE(sr.Sees([&] { return sr.robot().operational(); }));
}

// Cases run in order on one arm: the second releases the e-stop engaged in the first, and the
// third pauses the states while the refusal injected by the second is still in place.
TEST_F(RobotModesTest, EnableRefusals) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const std::type_info& type;
    std::string what;
    std::size_t requests;
  };
  const Case cases[] = {
      {"e-stop engaged",
       [&] {
         arm_.SetSafetyInput(7, true);
         ASSERT_TRUE(sr_.Sees([&] { return !robot_.estop_released(); }));
       },
       typeid(std::logic_error), "[orvane::zkt::Robot::Enable] E-stop is not released", 0},
      {"request refused",
       [&] {
         arm_.SetSafetyInput(7, false);
         ASSERT_TRUE(sr_.Sees([&] { return robot_.estop_released(); }));
         sim::OperationFault fault;
         fault.fail = true;
         arm_.InjectOperationFault(1, fault);
       },
       typeid(std::runtime_error), "[orvane::zkt::Robot::Enable] Failed to deliver the request", 1},
      {"not connected",
       [&] {
         arm_.PauseStates();
         ASSERT_TRUE(sr_.Sees([&] { return !robot_.connected(); }));
       },
       typeid(std::logic_error), "[orvane::zkt::Robot::Enable] Robot is not connected", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    arm_.ClearJournal();
    ExpectThrowExactly([&] { robot_.Enable(); }, c.type, c.what);
    EXPECT_EQ(arm_.OperationRequests(1).size(), c.requests);
  }
}

// System state 14 is reported as a fault.
TEST_F(RobotModesTest, ClearFaultPollsTheSystemStateOncePerSecond) {
  arm_.SetSystemState(14);
  ASSERT_TRUE(sr_.Sees([&] { return robot_.fault(); }));
  // The fault never clears on the arm.
  arm_.SetFaultClearTime(std::nullopt);
  EXPECT_FALSE(robot_.ClearFault(0));  // no wait at all
  EXPECT_FALSE(robot_.ClearFault(1));  // the fault stays
  // Each ClearFault call sends exactly one request, the zero-second one included.
  EXPECT_EQ(arm_.OperationRequests(2).size(), 2u);

  // The fault clears 1.5 s after the request, inside the 3 s allowed.
  arm_.SetFaultClearTime(1500ms);
  EXPECT_TRUE(robot_.ClearFault(3));
  EXPECT_FALSE(robot_.fault());

  sim::OperationFault fault;
  fault.fail = true;
  // A refused request throws instead of returning false.
  arm_.InjectOperationFault(2, fault);
  ExpectThrowExactly([&] { robot_.ClearFault(1); }, typeid(std::runtime_error),
                     "[orvane::zkt::Robot::ClearFault] Failed to deliver the request");
}

// A non-medical model is refused before anything is sent; Talvo4M sends 1 to engage and 0 to
// release.
TEST(RobotBrake, OnlyAMedicalArmStandingStill) {
  const std::string tag = "[orvane::zkt::Robot::Brake] ";
  RobotSetup industrial;
  SimRobot other(industrial);
  ExpectThrowExactly([&] { other.robot().Brake(true); }, typeid(std::logic_error),
                     tag + "This function is only available to medical robots");

  RobotSetup medical;
  medical.model = "Talvo4M";
  SimRobot sr(medical);
  sim::Arm& arm = sr.arm();
  Robot& robot = sr.robot();
  robot.Brake(true);
  robot.Brake(false);
  const auto requests = arm.OperationRequests(9);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].int_args(), std::vector<int32_t>{1});
  EXPECT_EQ(requests[1].int_args(), std::vector<int32_t>{0});

  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool engage;
    const std::type_info& type;
    std::string what;
  };
  // Cases run in order on the medical arm; a requested engagement needs the motor velocities known
  // and all standing still, while a release is refused only by the arm.
  const Case cases[] = {
      {"one joint at 0.02",
       [&] {
         // A velocity of 0.02 on one joint already counts as not stopped.
         arm.EditStream([](auto& d) { d.joint().motor_velocity()[3] = 0.02f; });
         ASSERT_TRUE(sr.Sees([&] { return !robot.stopped(); }));
       },
       true, typeid(std::logic_error), tag + "Robot is not fully stopped"},
      {"motion unknown",
       [&] {
         // Drops the previous case's edit, then empties the velocity list so that motion is
         // unknown.
         arm.EditStream(nullptr);
         arm.SetListLength(sim::JointList::kMotorVelocity, 0);
         ASSERT_TRUE(sr.Sees([&] { return robot.states().motor_velocity.empty(); }));
       },
       true, typeid(std::logic_error), tag + "Robot is not fully stopped"},
      {"request refused",
       [&] {
         // Restores the velocity list before the release is refused by the arm.
         arm.SetListLength(sim::JointList::kMotorVelocity, std::nullopt);
         ASSERT_TRUE(sr.Sees([&] { return !robot.states().motor_velocity.empty(); }));
         sim::OperationFault fault;
         fault.fail = true;
         arm.InjectOperationFault(9, fault);
       },
       false, typeid(std::runtime_error), tag + "Failed to release the robot brakes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    arm.ClearJournal();
    ExpectThrowExactly([&] { robot.Brake(c.engage); }, c.type, c.what);
    // A request is sent only in the refused-request case.
    EXPECT_EQ(arm.OperationRequests(9).size(), c.type == typeid(std::runtime_error) ? 1u : 0u);
  }
}

// Position limits of ±2.4 on all seven joints.
RobotSetup LimitsAt2_4() {
  RobotSetup setup;
  setup.arm.q_max.assign(7, 2.4f);
  setup.arm.q_min.assign(7, -2.4f);
  return setup;
}

TEST(RobotRecovery, DrivesViolatingJointsInsideTheirLimits) {
  SimRobot sr(LimitsAt2_4());
  sim::Arm& arm = sr.arm();
  Robot& robot = sr.robot();
  arm.ClearJournal();
  test::LogCapture log;
  robot.RunAutoRecovery();  // not in recovery: nothing to do
  EXPECT_TRUE(arm.OperationRequests().empty());
  EXPECT_TRUE(log.Has(spdlog::level::debug,
                      "[orvane::zkt::Robot::RunAutoRecovery] Robot system is not in recovery "
                      "state, nothing to be done"));

  // Joints 0 and 1 are beyond ±2.4 by 0.1.
  const std::vector<float> start{2.5f, -2.5f, 0.3f, 0, 0, 0, 0};
  arm.SetJointPositions(start);
  // This safety state makes the robot report recovery.
  arm.SetSafetyState(9);
  // Also waits for the new positions, so the targets are computed from them and not from an older
  // sample.
  ASSERT_TRUE(sr.Sees([&] { return robot.recovery() && robot.states().link_position[0] == 2.5; }));
  robot.RunAutoRecovery();

  // Only the recovery mode request (12) is sent.
  EXPECT_EQ(ModeRequests(arm), std::vector<int>{12});
  const auto commands = arm.motion_commands();
  ASSERT_FALSE(commands.empty());
  const auto& sent = commands.back();
  // Sequence number 1: the counter restarted on the mode switch.
  EXPECT_EQ(sent.sequence_num(), 1u);
  const auto& j = sent.joint_commands();
  // 2.5 and -2.5 become 2.22 and -2.22, inside the ±2.4 limits; joints already inside keep their
  // positions (0.3, 0).
  const std::vector<float> targets{2.22f, -2.22f, 0.3f, 0, 0, 0, 0};
  ASSERT_EQ(j.position().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(j.position()[i], targets[i]) << i;
  EXPECT_EQ(j.velocity(), std::vector<float>(7, 0.0f));
  EXPECT_EQ(j.acceleration(), std::vector<float>(7, 0.0f));
  // The recovery move is capped at 0.18 velocity and 0.5 acceleration on every joint.
  EXPECT_EQ(j.max_vel(), std::vector<float>(7, 0.18f));
  EXPECT_EQ(j.max_acc(), std::vector<float>(7, 0.5f));
  EXPECT_TRUE(j.torque().empty());
  EXPECT_FALSE(j.disable_gravity_comp());
  EXPECT_FALSE(j.disable_soft_limit());
  const auto reached = arm.joint_positions();
  // The arm has reached the targets by the time RunAutoRecovery returns.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(reached[i], targets[i], 1e-3) << i;
  EXPECT_TRUE(sr.Sees([&] { return static_cast<int>(robot.mode()) == 12; }));
}

const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInff = std::numeric_limits<float>::infinity();

// Joint i of every stream sample reads `value` from now on.
void LinkPositionReads(SimRobot& sr, std::size_t i, float value) {
  // The edit applies to every later stream sample, so the value stays until another edit replaces
  // it.
  sr.arm().EditStream([i, value](auto& d) { d.joint().link_position().at(i) = value; });
  ASSERT_TRUE(sr.Sees([&] {
    const auto q = sr.robot().states().link_position;
    // NaN never compares equal, so a NaN target is matched with isnan.
    return q.size() > i && (q[i] == value || (std::isnan(value) && std::isnan(q[i])));
  }));
}

TEST(RobotRecovery, FailuresAreReportedInsteadOfCompletion) {
  const std::string tag = "[orvane::zkt::Robot::RunAutoRecovery] ";
  struct Case {
    const char* name;
    std::function<void(SimRobot&)> prepare;
    std::string what;
    std::vector<int> requests;
  };
  // Position checks come before the recovery mode request (no requests); publish and stand-still
  // failures come after it ({12}).
  const Case cases[] = {
      {"recovery mode refused",
       [](SimRobot& sr) {
         sim::OperationFault fault;
         fault.fail = true;
         sr.arm().InjectOperationFault(7, fault);
       },
       tag + "Failed to enter automatic recovery mode", {12}},
      {"joint positions unknown",
       [](SimRobot& sr) {
         sr.arm().SetListLength(sim::JointList::kLinkPosition, 0);
         ASSERT_TRUE(sr.Sees([&] { return sr.robot().states().link_position.empty(); }));
       },
       tag + "Joint positions of the robot are unknown", {}},
      // no NaN target, no endless wait for stand-still
      {"a joint position NaN", [](SimRobot& sr) { LinkPositionReads(sr, 3, kNaNf); },
       tag + "Joint positions of the robot are unknown", {}},
      {"a joint position infinite", [](SimRobot& sr) { LinkPositionReads(sr, 0, kInff); },
       tag + "Joint positions of the robot are unknown", {}},
      // a wait beyond what a millisecond count holds
      {"a joint position absurdly far out", [](SimRobot& sr) { LinkPositionReads(sr, 5, 1e20f); },
       tag + "Joint positions of the robot are unknown", {}},
      {"command not published",
       [](SimRobot& sr) { sr.impl().client_->motion_commands_pub_.publisher_.reset(); },
       tag + "Failed to publish the recovery command", {12}},
      {"never standing still",
       [](SimRobot& sr) {
         // Shortens the wait beyond the computed move time to 100 ms, as the expected message
         // states.
         sr.impl().recovery_wait_margin_ = 100ms;
         // Every joint keeps reporting 0.5, so the arm never stands still.
         sr.arm().EditStream([](auto& d) {
           for (auto& v : d.joint().motor_velocity()) v = 0.5f;
         });
         ASSERT_TRUE(sr.Sees([&] { return !sr.robot().stopped(); }));
       },
       tag + "Robot did not stand still within 100 ms of the recovery command", {12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimRobot sr(LimitsAt2_4());
    // A fresh arm with ±2.4 limits for each case, put in recovery before the case's fault is
    // prepared.
    sr.arm().SetSafetyState(9);
    ASSERT_TRUE(sr.Sees([&] { return sr.robot().recovery(); }));
    c.prepare(sr);
    test::LogCapture log;
    ExpectThrowExactly([&] { sr.robot().RunAutoRecovery(); }, typeid(std::runtime_error), c.what);
    EXPECT_EQ(ModeRequests(sr.arm()), c.requests);
    // No failing case logs completion.
    EXPECT_EQ(log.Count("Automatic recovery complete"), 0u);
  }
}

}  // namespace
}  // namespace orvane::zkt
