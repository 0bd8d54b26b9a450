// The self-collision monitor against two simulated arms: meshes downloaded
// from the arms into a temporary working folder, link poses from the arms'
// joint positions and base translations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "msgs/common/procedure_ids.h"
#include "pair_fixture.h"
#include "qelm/self_collision_monitor.h"
#include "qelm/self_collision_monitor_impl.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "zkt/data_types.h"

namespace orvane::qelm {
namespace {

using namespace std::chrono_literals;
using spdlog::level::debug;
using spdlog::level::info;

// ---------------------------------------------------------------- pure rules

TEST(MonitorRulesTest, OverrunWarningShowsWholeMillisecondsOfWholeMicroseconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    uint32_t interval_ms;
    const char* want;  // nullptr: no warning
  };
  const Case kCases[] = {
      {10500us, 10, "(10 ms) than the desired loop interval (10 ms)"},
      {10ms, 10, nullptr},
      {10000999ns, 10, nullptr},  // still 10.000 ms in whole microseconds
      {10001us, 10, "(10 ms) than the desired loop interval (10 ms)"},
      {25900us, 10, "(25 ms) than the desired loop interval (10 ms)"},
      {1us, 0, "(0 ms) than the desired loop interval (0 ms)"},
      {999ns, 0, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.elapsed.count());
    const auto warning = OverrunWarning(c.elapsed, c.interval_ms);
    if (c.want == nullptr) {
      EXPECT_FALSE(warning) << *warning;
    } else {
      ASSERT_TRUE(warning);
      EXPECT_EQ(*warning,
                std::string("[orvane::qelm::SelfCollisionMonitor] The current monitor loop took "
                            "more time ") +
                    c.want);
    }
  }
}

TEST(MonitorRulesTest, ErrorReportsAreLimitedToOnePerInterval) {
  ErrorReportLimit limit(1s);
  const ErrorReportLimit::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    std::optional<uint64_t> want;  // held back before it, when reported
  };
  const Step kSteps[] = {{0ms, 0},          {500ms, std::nullopt}, {999ms, std::nullopt},
                         {1000ms, 2},       {1100ms, std::nullopt}, {5000ms, 1},
                         {6000ms, 0}};
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(limit.Admit(t0 + s.at), s.want);
  }
}

// ---------------------------------------------------------------- with two arms

// Arms side by side along x: the left arm's base at the origin, the right
// arm's at kBaseGap. Upright, their closest links are 0.39 m apart; kReach
// bends the right arm toward the left one until they are 4 mm apart.
constexpr double kBaseGap = 0.6;
const std::vector<float> kUpright(7, 0.0f);
const std::vector<float> kReach{0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr uint32_t kIntervalMs = 5;
constexpr int kModeIdle = static_cast<int>(zkt::Mode::IDLE);
constexpr uint16_t kModeJointPosition = static_cast<uint16_t>(zkt::Mode::NRT_JOINT_POSITION);
const char kAboutToCollide[] = "are about to collide, stopping both robots ...";
const char kThreadExited[] = "Collision monitor thread exited";

class MonitorTest : public test::PairTest {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(work_dir_.path());  // the mesh folders go here
    ServeAndConnect({{{0, 0, 0}}, {{kBaseGap, 0, 0}}});
  }
  void TearDown() override {
    monitor_.reset();
    std::filesystem::current_path(previous_dir_);
  }

  void Build(const std::vector<std::string>& skipped = {}) {
    monitor_ = std::make_unique<SelfCollisionMonitor>(*pair_, skipped);
  }
  SelfCollisionMonitor::Impl& impl() { return SelfCollisionMonitor::Impl::Of(*monitor_); }

  // IDLE requests an arm received.
  static std::size_t IdleRequests(const sim::Arm& arm) {
    std::size_t n = 0;
    for (const auto& r : arm.OperationRequests(procedure::kSwitchCtrlMode))
      if (r.int_args().size() == 1 && r.int_args()[0] == kModeIdle) ++n;
    return n;
  }
  // Both arms in a moving mode, as the pair sees them.
  void BothMoving() {
    arm1_->SetControlMode(kModeJointPosition);
    arm2_->SetControlMode(kModeJointPosition);
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      const auto modes = pair_->mode();
      return modes.first == zkt::Mode::NRT_JOINT_POSITION &&
             modes.second == zkt::Mode::NRT_JOINT_POSITION;
    }));
  }
  // The right arm's joints, once the pair reads them back.
  void PlaceRight(const std::vector<float>& joints) {
    arm2_->SetJointPositions(joints);
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      const auto q = pair_->states().second.link_position;
      return q.size() == joints.size() && std::abs(q[1] - joints[1]) < 1e-6;
    }));
  }
  // Lets the monitor finish `n` more cycles.
  void MoreCycles(uint64_t n) {
    const uint64_t until = impl().cycles_.load() + n;
    ASSERT_TRUE(orvane::test::WaitFor([&] { return impl().cycles_.load() >= until; }));
  }

  orvane::test::LogCapture log_;  // outlives the monitor that logs into it
  orvane::test::TempDir work_dir_;
  std::filesystem::path previous_dir_;
  std::unique_ptr<SelfCollisionMonitor> monitor_;
};

TEST_F(MonitorTest, ConstructionLoadsEveryLinkButTheSkippedOnes) {
  struct Case {
    std::vector<std::string> skipped;
    const char* want_line_tail;
  };
  const Case kCases[] = {{{}, ""}, {{"link0", "link7"}, "link0 link7"}};
  for (const auto& c : kCases) {
    log_.Clear();
    Build(c.skipped);
    EXPECT_TRUE(log_.Has(debug,
                         std::string("[orvane::qelm::SelfCollisionMonitor] The following links are "
                                     "skipped for collision check: ") +
                             c.want_line_tail));
    const auto& names = impl().collision_.L_collision_objects_.link_names;
    EXPECT_EQ(names.size(), 8 - c.skipped.size());
    for (const auto& s : c.skipped)
      EXPECT_EQ(std::count(names.begin(), names.end(), s), 0) << s;
    EXPECT_TRUE(std::filesystem::is_regular_file("L_coll_meshes/link3.stl"));
    EXPECT_TRUE(std::filesystem::is_regular_file("R_coll_meshes/link3.stl"));
  }
}

TEST_F(MonitorTest, ArmsBroughtCloseAreStoppedOncePerApproach) {
  Build();
  BothMoving();
  monitor_->Start(kIntervalMs);
  MoreCycles(3);
  EXPECT_EQ(IdleRequests(*arm1_), 0u);  // apart: nothing sent

  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 1 && IdleRequests(*arm2_) == 1; }));
  MoreCycles(20);  // held close: no further warning or stop
  EXPECT_EQ(log_.Count(kAboutToCollide), 1u);
  EXPECT_EQ(IdleRequests(*arm1_), 1u);
  EXPECT_EQ(IdleRequests(*arm2_), 1u);

  // Apart, then close again: a second stop.
  PlaceRight(kUpright);
  MoreCycles(3);
  BothMoving();
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 2 && IdleRequests(*arm2_) == 2; }));
  MoreCycles(5);
  EXPECT_EQ(log_.Count(kAboutToCollide), 2u);
  EXPECT_EQ(IdleRequests(*arm1_), 2u);
}

TEST_F(MonitorTest, FailedStopIsRetriedNextCycle) {
  Build();
  BothMoving();
  // The first arm refuses its first mode switch and keeps moving.
  std::atomic<int> switches{0};
  arm1_->SetOperationHandler(procedure::kSwitchCtrlMode, [&](const auto& request, auto& reply) {
    if (switches++ == 0) return reply.success(false);
    arm1_->SetControlMode(static_cast<uint16_t>(request.int_args().at(0)));
  });
  monitor_->Start(kIntervalMs);
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->mode().first == zkt::Mode::IDLE; }));
  EXPECT_EQ(IdleRequests(*arm1_), 2u);
  EXPECT_EQ(IdleRequests(*arm2_), 1u);  // already stopped by the first attempt
  EXPECT_EQ(log_.Count("[orvane::qelm::SelfCollisionMonitor] Monitor cycle failed: "
                       "[orvane::qelm::RobotPair::Stop](first) Failed to stop the robot"),
            1u);
  MoreCycles(5);
  EXPECT_EQ(IdleRequests(*arm1_), 2u);  // stopped now: no third attempt
  EXPECT_EQ(log_.Count(kAboutToCollide), 2u);
}

TEST_F(MonitorTest, EmptyJointStatesAreLoggedAndTheMonitorGoesOn) {
  Build();
  BothMoving();
  arm1_->SetListLength(sim::JointList::kLinkPosition, 0);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->states().first.link_position.empty(); }));
  monitor_->Start(kIntervalMs);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return log_.Count("[orvane::qelm::SelfCollisionMonitor] Monitor cycle failed: ") > 0; }));

  arm1_->SetListLength(sim::JointList::kLinkPosition, std::nullopt);
  PlaceRight(kReach);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm2_) == 1; }));
}

TEST_F(MonitorTest, StartWhileRunningIsRefusedAndTheThreadGoesOn) {
  Build();
  BothMoving();
  monitor_->Start(kIntervalMs);
  try {
    monitor_->Start(kIntervalMs);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "[orvane::qelm::SelfCollisionMonitor::Start] The collision monitor is already "
                 "started and running");
  }
  PlaceRight(kReach);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm2_) == 1; }));
  const char kRunning[] =
      "[orvane::qelm::SelfCollisionMonitor::Start] Running collision monitor at 5 ms interval, or "
      "200 Hz frequency";
  EXPECT_EQ(log_.Count(kRunning), 1u);

  monitor_->Stop();
  EXPECT_EQ(log_.Count(kThreadExited), 1u);
  monitor_->Start(kIntervalMs);  // a new thread
  EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kRunning) == 2; }));
}

TEST_F(MonitorTest, StopWithoutThreadLogsNothingAndDestructionJoins) {
  Build();
  monitor_->Stop();
  monitor_->Stop();
  EXPECT_EQ(log_.Count(kThreadExited), 0u);

  monitor_->Start(kIntervalMs);
  MoreCycles(2);
  monitor_.reset();  // running
  EXPECT_TRUE(log_.Has(debug, kThreadExited));
}

TEST_F(MonitorTest, MinimumDistanceIsRefusedUnlessFiniteAndPositiveAndAppliesWhileRunning) {
  Build();
  const double kRefused[] = {std::nan(""), 0.0, -0.0, -1.0,
                             std::numeric_limits<double>::infinity()};
  for (double d : kRefused) {
    SCOPED_TRACE(d);
    try {
      monitor_->SetMinDistance(d);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("[orvane::qelm::SelfCollisionMonitor::SetMinDistance] ", 0), 0u)
          << e.what();
    }
  }
  EXPECT_EQ(impl().min_distance_.load(), 0.05);

  // Upright at kBaseGap the arms are clear of 0.05 m but not of 0.5 m.
  BothMoving();
  monitor_->Start(kIntervalMs);
  MoreCycles(3);
  EXPECT_EQ(IdleRequests(*arm1_), 0u);
  monitor_->SetMinDistance(0.5);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm1_) == 1; }));
}

}  // namespace
}  // namespace orvane::qelm
