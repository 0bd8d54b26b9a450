// A second thread stops the arm while its owner streams motion commands,
// switches modes or calls requests, as the self-collision monitor does. Run
// under the thread sanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "msgs/common/procedure_ids.h"
#include "robot_fixture.h"
#include "support/log_capture.h"

namespace orvane::zkt {
namespace {

using namespace std::chrono_literals;
using testing::ModeRequests;
using testing::Pending;
using testing::RobotSetup;
using testing::SimRobot;

constexpr uint16_t kIdle = static_cast<uint16_t>(Mode::IDLE);
constexpr uint16_t kRtJointPosition = static_cast<uint16_t>(Mode::RT_JOINT_POSITION);

RobotSetup Verbose() {
  RobotSetup setup;
  setup.verbose = true;
  return setup;
}

// Puts the arm in `mode` and waits until the robot reports it.
void PutIn(SimRobot& sr, uint16_t mode) {
  sr.arm().SetControlMode(mode);
  ASSERT_TRUE(sr.Sees([&] { return static_cast<uint16_t>(sr.robot().mode()) == mode; }));
}

// The robot's counts of stops begun and of switches under way.
std::uint64_t StopsBegun(Robot::Impl& impl) {
  std::lock_guard<std::mutex> lock(impl.motion_mu_);
  return impl.stops_begun_;
}
int ModeSwitches(Robot::Impl& impl) {
  std::lock_guard<std::mutex> lock(impl.motion_mu_);
  return impl.mode_switches_;
}
// Calls holding or queued for the robot's request channel.
std::uint64_t OnTheChannel(Robot::Impl& impl) {
  return impl.client_->operations_rpc_.rpc_client_->call_mutex_.holders_and_waiters();
}

// SwitchMode on a thread of its own, joined at the latest when destroyed.
class SwitchOnThread {
 public:
  SwitchOnThread(Robot& robot, Mode mode)
      : thread_([this, &robot, mode] {
          try {
            robot.SwitchMode(mode);
          } catch (const std::runtime_error& e) {
            error_ = e.what();
          }
          ended_ = true;
        }) {}
  ~SwitchOnThread() {
    if (thread_.joinable()) thread_.join();
  }
  SwitchOnThread(const SwitchOnThread&) = delete;
  SwitchOnThread& operator=(const SwitchOnThread&) = delete;

  bool ended() const { return ended_.load(); }
  // The switch's error text, "" when it switched.
  const std::string& Join() {
    thread_.join();
    return error_;
  }

 private:
  std::string error_;
  std::atomic<bool> ended_{false};
  std::thread thread_;  // last: it starts once the members above exist
};

// Puts the arm in IDLE, known to be idle, for a test that holds a request at
// the controller until the calls it waits for have queued: the robot waits
// long enough for each reply that no attempt times out however loaded the
// machine; the journal starts empty.
void ReadyToHoldARequest(SimRobot& sr) {
  sr.impl().fresh_sample_ = testing::kFreshUnderLoad;
  sr.impl().client_->operations_rpc_.SetReplyTimeout(30.0);
  ASSERT_NO_FATAL_FAILURE(PutIn(sr, kIdle));
  sr.arm().ClearJournal();
}

// The error of a switch whose target a stop overtook.
const std::string kStopCameFirst =
    "[orvane::zkt::Robot::SwitchMode] Failed to switch control mode to [RT_JOINT_POSITION]: a "
    "stop came first";

// Position in the journal of the first IDLE request at or after `from`.
std::optional<std::size_t> IdleRequestAt(const std::vector<zkt_msgs::msg::RPCRequest>& journal,
                                         std::size_t from) {
  for (std::size_t i = from; i < journal.size(); ++i) {
    if (journal[i].procedure_id() == procedure::kSwitchCtrlMode &&
        journal[i].int_args() == std::vector<int32_t>{kIdle})
      return i;
  }
  return std::nullopt;
}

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

// While a streaming command's line waits for a console that takes no more
// output, the command holds nothing a Stop needs: the stop reaches the arm.
TEST(RobotConcurrency, StopIsNotHeldUpByTheLogLineOfAStreamingCommand) {
  struct Case {
    const char* name;
    const char* line;  // the streaming command's line, held at the console
    std::function<void(SimRobot&)> prepare;
  };
  const Case kCases[] = {
      {"timeliness warning", "Timeliness failure",
       [](SimRobot& sr) {
         // Every sample counts more late commands than the limit allows.
         sr.arm().EditStates([n = uint64_t{0}](zkt_msgs::msg::RealtimeStates& s) mutable {
           s.system_status().timeliness_failures(n += 1000);
         });
         ASSERT_TRUE(sr.Sees([&] { return sr.robot().reached_timeliness_failure_limit(); }));
       }},
      {"failed publish", "Failed to publish motion commands message",
       [](SimRobot& sr) {
         auto& pub = sr.impl().client_->motion_commands_pub_;
         std::lock_guard<std::mutex> lock(pub.mutex_);
         pub.publisher_.reset();
       }},
  };
  const std::vector<double> q(7, 0.0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SimRobot sr(Verbose());
    ASSERT_NO_FATAL_FAILURE(PutIn(sr, kRtJointPosition));
    ASSERT_NO_FATAL_FAILURE(c.prepare(sr));
    sr.arm().ClearJournal();

    test::LogGate console(c.line);
    std::thread command([&] {
      try {
        sr.robot().StreamJointPosition(q, q, q);
      } catch (const std::exception&) {
      }
    });
    const bool held = console.WaitHeld();
    std::thread stopper([&] {
      try {
        sr.robot().Stop();
      } catch (const std::exception&) {
      }
    });
    EXPECT_TRUE(held);
    EXPECT_TRUE(sr.arm().WaitForOperationRequests(1, 5s)) << "the stop waited for the console";
    console.Open();
    command.join();
    stopper.join();
    EXPECT_TRUE(IdleRequestAt(sr.arm().OperationRequests(), 0).has_value());
  }
}

// Another thread calls requests back to back on the arm's request channel,
// each taking 20 ms at the controller: a Stop waits for the one call in
// flight, not for the loop.
TEST(RobotConcurrency, StopWaitsForAtMostTheCallInFlightOfALoopingThread) {
  SimRobot sr;
  sim::OperationFault slow;
  slow.delay = 20ms;
  sr.arm().InjectOperationFault(procedure::kPlanList, slow);
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread looper([&] {
    while (!done.load()) {
      try {
        sr.robot().plan_list();
      } catch (const std::exception&) {
      }
      ++calls;
    }
  });

  // No fatal assertion until the loop has ended: the thread must be joined.
  for (int stop = 0; stop < 8; ++stop) {
    SCOPED_TRACE(stop);
    PutIn(sr, kRtJointPosition);
    const int before = calls.load();
    if (::testing::Test::HasFatalFailure() ||
        !test::WaitFor([&] { return calls.load() >= before + 2; })) {
      ADD_FAILURE() << "the arm never took the mode, or the loop never ran";
      break;
    }
    const std::size_t from = sr.arm().OperationRequests().size();
    EXPECT_NO_THROW(sr.robot().Stop());
    const auto journal = sr.arm().OperationRequests();
    const auto idle = IdleRequestAt(journal, from);
    EXPECT_TRUE(idle.has_value());
    // The call in flight, and one more that its thread may have begun before
    // the stop reached the channel.
    std::size_t overtaking = 0;
    for (std::size_t i = from; i < idle.value_or(from); ++i)
      overtaking += journal[i].procedure_id() == procedure::kPlanList;
    EXPECT_LE(overtaking, 2u);
  }
  done = true;
  looper.join();
}

// A switch of another thread under way when Stop is called does not put the
// arm in motion after the stop: the arm ends in IDLE. A switch begun after the
// stop returned stands.
TEST(RobotConcurrency, StopAfterAnotherThreadsSwitchHasBegunEndsInIdle) {
  struct Case {
    const char* name;
    uint16_t start;
    uint16_t held;  // the switch's request held at the controller until the stop has begun
    std::string switch_error;  // empty: the switch was past the point of no return
  };
  const Case kCases[] = {
      {"its IDLE request at the controller, before its target", 6, kIdle, kStopCameFirst},
      {"its target request at the controller", kIdle, kRtJointPosition, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SimRobot sr;
    ASSERT_NO_FATAL_FAILURE(PutIn(sr, c.start));
    std::atomic<bool> at_controller{false}, release{false};
    sr.arm().SetOperationHandler(procedure::kSwitchCtrlMode, [&](const auto& request, auto&) {
      const auto mode = static_cast<uint16_t>(request.int_args().at(0));
      if (mode == c.held && !at_controller.exchange(true)) {
        while (!release.load()) std::this_thread::sleep_for(1ms);
      }
      sr.arm().SetControlMode(mode);
    });
    sr.arm().ClearJournal();

    SwitchOnThread switcher(sr.robot(), Mode::RT_JOINT_POSITION);
    // No fatal assertion until both threads have been joined.
    const bool under_way = test::WaitFor([&] { return at_controller.load(); });
    std::thread stopper([&] { EXPECT_NO_THROW(sr.robot().Stop()); });
    EXPECT_TRUE(test::WaitFor([&] { return StopsBegun(sr.impl()) == 1; }));
    release = true;
    stopper.join();
    EXPECT_EQ(switcher.Join(), c.switch_error);
    EXPECT_TRUE(under_way);
    EXPECT_EQ(sr.arm().control_mode(), kIdle);

    // A later switch is the user's next command.
    sr.arm().SetOperationHandler(procedure::kSwitchCtrlMode, nullptr);
    EXPECT_NO_THROW(sr.robot().SwitchMode(Mode::RT_JOINT_POSITION));
    EXPECT_EQ(sr.arm().control_mode(), kRtJointPosition);
  }
}

// A switch that begins while a stop waits for the arm is a later command: it
// waits for the stop to end, then runs.
TEST(RobotConcurrency, SwitchBegunDuringAStopRunsAfterIt) {
  SimRobot sr;
  testing::TolerateLoad(sr.impl());
  ASSERT_NO_FATAL_FAILURE(PutIn(sr, kRtJointPosition));
  // The arm takes the stop's IDLE at once, but its reply is held.
  std::atomic<bool> idle_held{false}, release{false};
  sr.arm().SetOperationHandler(procedure::kSwitchCtrlMode, [&](const auto& request, auto&) {
    const auto mode = static_cast<uint16_t>(request.int_args().at(0));
    sr.arm().SetControlMode(mode);
    if (mode == kIdle && !idle_held.exchange(true)) {
      while (!release.load()) std::this_thread::sleep_for(1ms);
    }
  });
  sr.arm().ClearJournal();

  std::thread stopper([&] { EXPECT_NO_THROW(sr.robot().Stop()); });
  // No fatal assertion until both threads have been joined.
  const bool stopping = test::WaitFor(
      [&] { return idle_held.load() && sr.robot().mode() == Mode::IDLE; });
  SwitchOnThread switcher(sr.robot(), Mode::NRT_JOINT_POSITION);
  // The switch has begun: beside the stop, or already over.
  EXPECT_TRUE(test::WaitFor([&] { return switcher.ended() || ModeSwitches(sr.impl()) == 2; }));
  release = true;
  stopper.join();
  EXPECT_EQ(switcher.Join(), "");
  EXPECT_TRUE(stopping);
  EXPECT_EQ(sr.arm().control_mode(), static_cast<uint16_t>(Mode::NRT_JOINT_POSITION));
  EXPECT_EQ(ModeRequests(sr.arm()),
            (std::vector<int32_t>{kIdle, static_cast<int32_t>(Mode::NRT_JOINT_POSITION)}));
}

// A target request whose attempt goes unanswered gives up before its next
// attempt once a stop has begun: the stop waits for that one attempt, and the
// switch says that a stop came first. (The stop's IDLE may go out twice when
// a loaded machine delays its reply past an attempt.)
TEST(RobotConcurrency, StopWaitsForAtMostTheAttemptInFlightOfAnotherThreadsTarget) {
  SimRobot sr;
  sr.impl().fresh_sample_ = testing::kFreshUnderLoad;
  ASSERT_NO_FATAL_FAILURE(PutIn(sr, kIdle));
  sim::OperationFault lost;
  lost.drop_first = 1;
  sr.arm().InjectOperationFault(procedure::kSwitchCtrlMode, lost);
  sr.arm().ClearJournal();

  SwitchOnThread switcher(sr.robot(), Mode::RT_JOINT_POSITION);
  // The target's first attempt reached the arm, which drops it.
  ASSERT_TRUE(sr.arm().WaitForOperationRequests(1, 5s));
  EXPECT_NO_THROW(sr.robot().Stop());
  EXPECT_EQ(switcher.Join(), kStopCameFirst);
  const auto modes = ModeRequests(sr.arm());
  ASSERT_GE(modes.size(), 2u);
  EXPECT_EQ(modes[0], kRtJointPosition);
  EXPECT_EQ(std::count(modes.begin(), modes.end(), kIdle), static_cast<long>(modes.size()) - 1);
  EXPECT_EQ(sr.arm().control_mode(), kIdle);
}

// Several threads' switches queue for the request channel behind the first
// one's target, held at the controller until the stop has queued too: the
// stop's IDLE follows that one attempt on the wire, and the targets queued
// behind it give up before their first attempt.
TEST(RobotConcurrency, TargetsQueuedBehindAnAttemptOnTheWireGiveUpBeforeTheirFirstAttempt) {
  constexpr std::uint64_t kThreads = 3;
  SimRobot sr;
  ASSERT_NO_FATAL_FAILURE(ReadyToHoldARequest(sr));
  std::atomic<bool> held{false};
  sr.arm().SetOperationHandler(procedure::kSwitchCtrlMode, [&](const auto& request, auto&) {
    const auto mode = static_cast<uint16_t>(request.int_args().at(0));
    if (mode == kRtJointPosition && !held.exchange(true))
      test::WaitFor([&] { return OnTheChannel(sr.impl()) == kThreads + 1; });
    sr.arm().SetControlMode(mode);
  });

  std::vector<std::unique_ptr<SwitchOnThread>> switchers;
  switchers.push_back(std::make_unique<SwitchOnThread>(sr.robot(), Mode::RT_JOINT_POSITION));
  // No fatal assertion until the threads have been joined.
  EXPECT_TRUE(test::WaitFor([&] { return held.load(); }));
  for (std::uint64_t i = 1; i < kThreads; ++i)
    switchers.push_back(std::make_unique<SwitchOnThread>(sr.robot(), Mode::RT_JOINT_POSITION));
  EXPECT_TRUE(test::WaitFor([&] { return OnTheChannel(sr.impl()) == kThreads; }));
  EXPECT_NO_THROW(sr.robot().Stop());
  EXPECT_EQ(switchers[0]->Join(), "") << "its target was on the wire";
  for (std::uint64_t i = 1; i < kThreads; ++i) EXPECT_EQ(switchers[i]->Join(), kStopCameFirst);
  // The later switches, seeing the first one's target under way, may have
  // sent an IDLE of their own after the stop's.
  const auto modes = ModeRequests(sr.arm());
  ASSERT_GE(modes.size(), 2u);
  EXPECT_EQ(modes[0], kRtJointPosition);
  EXPECT_EQ(modes[1], kIdle);
  EXPECT_EQ(std::count(modes.begin(), modes.end(), kRtJointPosition), 1);
  EXPECT_EQ(sr.arm().control_mode(), kIdle);
}

// Thread E's Enable is held at the controller; thread T's switch and thread
// P's Enable queue behind it. A Stop takes the request channel's next turn:
// its IDLE follows E's one attempt on the wire, ahead of P's request, and T's
// target, overtaken, is never sent.
TEST(RobotConcurrency, StopGoesAheadOfEveryRequestNotYetOnTheWire) {
  SimRobot sr;
  ASSERT_NO_FATAL_FAILURE(ReadyToHoldARequest(sr));
  std::atomic<bool> held{false};
  sr.arm().SetOperationHandler(procedure::kEnable, [&](const auto&, auto&) {
    if (!held.exchange(true)) test::WaitFor([&] { return OnTheChannel(sr.impl()) == 4; });
  });

  std::atomic<int> enabled{0};
  const auto enable = [&] {
    try {
      sr.robot().Enable();
      ++enabled;
    } catch (const std::exception&) {
    }
  };
  std::thread first(enable);
  // No fatal assertion until every thread has been joined.
  EXPECT_TRUE(test::WaitFor([&] { return held.load(); }));
  SwitchOnThread switcher(sr.robot(), Mode::RT_JOINT_POSITION);
  EXPECT_TRUE(test::WaitFor([&] { return OnTheChannel(sr.impl()) == 2; }));
  std::thread second(enable);
  EXPECT_TRUE(test::WaitFor([&] { return OnTheChannel(sr.impl()) == 3; }));
  EXPECT_NO_THROW(sr.robot().Stop());
  EXPECT_EQ(switcher.Join(), kStopCameFirst);
  first.join();
  second.join();
  EXPECT_EQ(enabled.load(), 2);

  const auto journal = sr.arm().OperationRequests();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].procedure_id(), procedure::kEnable);
  EXPECT_EQ(IdleRequestAt(journal, 0), std::optional<std::size_t>(1)) << "not the next request";
  EXPECT_EQ(journal[2].procedure_id(), procedure::kEnable);
  EXPECT_EQ(sr.arm().control_mode(), kIdle);
}

// Replies carry only the procedure id: the reply to another thread's mode
// request, answered late, reaches Stop while the controller has yet to carry
// out its IDLE. Stop returns only once the arm reports IDLE.
TEST(RobotConcurrency, StopIsNotTakenForDoneOnALateReplyToAnotherRequest) {
  SimRobot sr;
  ASSERT_NO_FATAL_FAILURE(PutIn(sr, kIdle));
  sr.impl().client_->operations_rpc_.SetReplyTimeout(0.5);
  sr.arm().SetOperationHandler(procedure::kSwitchCtrlMode, [&](const auto& request, auto&) {
    const auto mode = static_cast<uint16_t>(request.int_args().at(0));
    if (mode != kIdle) {
      // Carried out at once, answered once a stop's IDLE has come.
      sr.arm().SetControlMode(mode);
      test::WaitFor([&] { return IdleRequestAt(sr.arm().OperationRequests(), 0).has_value(); });
      return;
    }
    std::this_thread::sleep_for(300ms);  // a controller slow to carry it out
    sr.arm().SetControlMode(mode);
  });
  sr.arm().ClearJournal();

  SwitchOnThread switcher(sr.robot(), Mode::RT_JOINT_POSITION);
  ASSERT_TRUE(sr.arm().WaitForOperationRequests(1, 5s));
  EXPECT_NO_THROW(sr.robot().Stop());
  EXPECT_EQ(sr.arm().control_mode(), kIdle);
}

// Once the states have reported IDLE the stop has taken: another client may
// switch the arm on during the stop's stand-still wait, and gets no second
// IDLE for it.
TEST(RobotConcurrency, StopReportedTakenLeavesALaterSwitchOfAnotherClientAlone) {
  SimRobot sr;
  sim::Arm& arm = sr.arm();
  arm.SetControlMode(static_cast<uint16_t>(Mode::NRT_JOINT_POSITION));
  ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::NRT_JOINT_POSITION; }));
  // The joints go on after IDLE, so the stop waits its full stand-still limit.
  arm.SetIdleStopTime(std::nullopt);
  arm.SetJointTargets(std::vector<float>(7, 2.5f));
  ASSERT_TRUE(sr.Sees([&] { return !sr.robot().stopped(); }));
  arm.ClearJournal();

  std::thread other_client([&] {
    // Some samples report IDLE before the arm is switched on.
    if (!sr.Sees([&] { return sr.robot().mode() == Mode::IDLE; })) return;
    const uint64_t at = arm.states_published();
    if (!sr.Sees([&] { return arm.states_published() >= at + 50; })) return;
    arm.SetControlMode(static_cast<uint16_t>(Mode::NRT_JOINT_POSITION));
  });
  EXPECT_NO_THROW(sr.robot().Stop());
  other_client.join();
  EXPECT_EQ(ModeRequests(arm), std::vector<int32_t>{kIdle});
  EXPECT_EQ(arm.control_mode(), static_cast<uint16_t>(Mode::NRT_JOINT_POSITION));
}

// A switch acknowledged a moment ago may not show in the states yet: a Stop
// right after it is still sent.
TEST(RobotConcurrency, StopRightAfterASwitchIsSentBeforeTheStatesShowIt) {
  SimRobot sr;
  ASSERT_NO_FATAL_FAILURE(PutIn(sr, kIdle));
  // The arm takes the mode, but its states stop before they show it.
  sr.arm().SetOperationHandler(procedure::kSwitchCtrlMode, [&sr](const auto& request, auto&) {
    if (request.int_args().at(0) != kIdle) sr.arm().PauseStates();
    sr.arm().SetControlMode(static_cast<uint16_t>(request.int_args().at(0)));
  });
  sr.robot().SwitchMode(Mode::RT_JOINT_POSITION);
  ASSERT_EQ(sr.robot().mode(), Mode::IDLE);
  sr.robot().Stop();
  EXPECT_EQ(sr.arm().control_mode(), kIdle);
  sr.arm().ResumeStates();
}

}  // namespace
}  // namespace orvane::zkt
