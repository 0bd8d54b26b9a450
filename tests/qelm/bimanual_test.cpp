// The tensioned move against two simulated arms.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "msgs/common/procedure_ids.h"
#include "pair_fixture.h"
#include "qelm/bimanual_primitives.h"
#include "qelm/tensioned_move.h"
#include "support/expect_throw.h"

namespace orvane::qelm::test {
namespace {

using namespace std::chrono_literals;
using orvane::test::ExpectThrowExactly;
using orvane::test::WaitFor;
using tension::Pose;
using zkt::Mode;

constexpr uint16_t kCartesian = static_cast<uint16_t>(Mode::NRT_CARTESIAN_MOTION_FORCE);
// A pull below this is an object at its rest length (N): the sample that
// shows it was built with both tools where they were placed.
constexpr double kNoPull = 0.1;
// An arm stands where it was sent once its tool point is within the 10 µm
// the simulated arm comes to, and the float of the command (m).
constexpr double kSettled = 2e-5;

class MoveTensionedTest : public PairTest {
 protected:
  void SetUpPair(const Translations& bases) {
    bases_ = bases;
    ServeAndConnect(bases);
    // Tool points 0.6 m apart in the world frame, both facing the same way.
    ASSERT_TRUE(PlaceTools({0.4, 0.3, 0.6, 1, 0, 0, 0}, {0.4, -0.3, 0.6, 1, 0, 0, 0}));
  }
  // Puts the tool points at `first` and `second` (each in its arm's base
  // frame; where an object is held, at its rest length) and waits until the
  // pair's states show both there and the first arm feeling no pull. The move
  // takes its start and its pull from these states: a first arm's sample
  // from before it was placed (where the last move left it, with that move's
  // pull), or from before the second arm was placed (with the pull toward
  // where that one stood), would have it skip the pull or start elsewhere.
  bool PlaceTools(const Pose& first, const Pose& second) {
    arm1_->SetTcpPose(first);
    arm2_->SetTcpPose(second);
    const auto placed1 = arm1_->tcp_pose(), placed2 = arm2_->tcp_pose();
    const auto shows = [](const zkt::RobotStates& s, const Pose& placed) {
      for (int i = 0; i < 3; ++i) {
        if (std::abs(s.tcp_pose[i] - placed[i]) > 1e-6) return false;
      }
      return true;
    };
    return WaitFor([&] {
      const auto s = pair_->states();
      const auto& f = s.first.ext_wrench_in_world;
      return shows(s.first, placed1) && shows(s.second, placed2) &&
             Eigen::Vector3d(f[0], f[1], f[2]).norm() < kNoPull;
    });
  }
  Eigen::Vector3d WorldTcp(const sim::Arm& arm, const RobotPair::Translation& base) const {
    const auto p = arm.tcp_pose();
    return {p[0] + base[0], p[1] + base[1], p[2] + base[2]};
  }
  static Pose At(const Eigen::Vector3d& p) { return {p.x(), p.y(), p.z(), 1, 0, 0, 0}; }
  static Eigen::Vector3d Position(const zkt_msgs::msg::MotionCommands& m) {
    const auto& p = m.cartesian_commands().pose();
    return {p[0], p[1], p[2]};
  }
  // Where the arm's last motion command sent its tool point (infinitely far
  // before one).
  static Eigen::Vector3d LastSent(const sim::Arm& arm) {
    const auto commands = arm.motion_commands();
    if (commands.empty()) return Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    return Position(commands.back());
  }
  // How far the arm's tool point is from `sent` (m).
  static double From(const sim::Arm& arm, const Eigen::Vector3d& sent) {
    const auto p = arm.tcp_pose();
    return (Eigen::Vector3d(p[0], p[1], p[2]) - sent).norm();
  }

  // Neither arm was switched or sent a motion command.
  void ExpectNothingSent() const {
    EXPECT_TRUE(arm1_->OperationRequests(procedure::kSwitchCtrlMode).empty());
    EXPECT_TRUE(arm2_->OperationRequests(procedure::kSwitchCtrlMode).empty());
    EXPECT_EQ(arm1_->motion_command_count() + arm2_->motion_command_count(), 0u);
  }

  Translations bases_{};
};

TEST_F(MoveTensionedTest, ReferenceArmIsCheckedBeforeAnythingMoves) {
  SetUpPair({});
  BimanualPrimitives primitives(*pair_);
  for (const int bad : {0, 7}) {
    SCOPED_TRACE(bad);
    ExpectThrowExactly(
        [&] {
          primitives.MoveTensioned(static_cast<ReferenceArm>(bad), At({0.5, 0.3, 0.6}), 5, 0.1,
                                   0.5, 2, 5);
        },
        typeid(std::invalid_argument),
        "[orvane::qelm::MoveTensioned] Input parameter [ref_arm] is not set");
  }
  ExpectNothingSent();
}

TEST_F(MoveTensionedTest, CarelessArgumentsAreRefusedBeforeAnythingMoves) {
  SetUpPair({});
  BimanualPrimitives primitives(*pair_);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN pull would never come within its band (the 30 s bound), and a zero
  // speed would be refused only by the leader's command, after the pull.
  // A quaternion that is zero only once narrowed to float would be refused by
  // the leader, after the mode switch (and with a pull to build, after the pull).
  struct Case {
    const char* name;
    Pose target;
    double tension, linear_vel;
    const char* error;
  };
  const Case kCases[] = {
      {"NaN tension", At({0.5, 0.3, 0.6}), nan, 0.1,
       "Input parameter [tension_force] must be greater than 0"},
      {"NaN coordinate", At({0.5, nan, 0.6}), 5, 0.1,
       "Input parameter [target] contains value outside the valid range"},
      {"quaternion that narrows to zero", {0.5, 0.3, 0.6, 1e-46, 0, 0, 0}, 0.4, 0.1,
       "Input parameter [target] contains a zero quaternion"},
      {"zero linear_vel", At({0.5, 0.3, 0.6}), 5, 0,
       "Input parameters [linear_vel, angular_vel, linear_acc, angular_acc] must be greater than "
       "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectThrowExactly(
        [&] {
          primitives.MoveTensioned(ReferenceArm::LEFT, c.target, c.tension, c.linear_vel, 0.5, 2,
                                   5);
        },
        typeid(std::invalid_argument), std::string("[orvane::qelm::MoveTensioned] ") + c.error);
  }
  ExpectNothingSent();
}

TEST_F(MoveTensionedTest, PullInTheBandGoesStraightToTheLeaderCommand) {
  SetUpPair({});
  BimanualPrimitives primitives(*pair_);
  // One arm already in the Cartesian mode: both are switched. No object, and
  // a wanted pull within the band of none: the leader's command comes first,
  // and its target is where it stands, so one follower command ends the move,
  // followed by the follower's place beside the target.
  arm1_->SetControlMode(kCartesian);
  ASSERT_TRUE(WaitFor([&] { return pair_->mode().first == Mode::NRT_CARTESIAN_MOTION_FORCE; }));
  primitives.MoveTensioned(ReferenceArm::LEFT, At({0.4, 0.3, 0.6}), 0.4, 0.1, 0.5, 2, 5);
  EXPECT_EQ(arm1_->OperationRequests(procedure::kSwitchCtrlMode).size(), 2u);  // IDLE, then 10
  EXPECT_EQ(arm2_->OperationRequests(procedure::kSwitchCtrlMode).size(), 1u);
  ASSERT_TRUE(arm1_->WaitForMotionCommands(1, 5s));
  ASSERT_TRUE(arm2_->WaitForMotionCommands(2, 5s));
  EXPECT_EQ(arm1_->motion_command_count(), 1u);
  EXPECT_EQ(arm2_->motion_command_count(), 2u);

  // Both in the mode now: no switch at all.
  arm1_->ClearJournal();
  arm2_->ClearJournal();
  primitives.MoveTensioned(ReferenceArm::LEFT, At({0.4, 0.3, 0.6}), 0.4, 0.1, 0.5, 2, 5);
  EXPECT_TRUE(arm1_->OperationRequests(procedure::kSwitchCtrlMode).empty());
  EXPECT_TRUE(arm2_->OperationRequests(procedure::kSwitchCtrlMode).empty());
}

TEST_F(MoveTensionedTest, LeaderGetsTheTargetInItsBaseFrameAndArrives) {
  SetUpPair(Translations{{1, 0, 0}, {0, 2, 0}});
  PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
  BimanualPrimitives primitives(*pair_);
  const Eigen::Vector3d start2 = WorldTcp(*arm2_, bases_.second);
  const Eigen::Vector3d target = start2 + Eigen::Vector3d(0.05, 0, 0.02);
  const Eigen::Vector3d offset = WorldTcp(*arm1_, bases_.first) - start2;
  primitives.MoveTensioned(ReferenceArm::RIGHT, At(target), 0.4, 0.2, 0.5, 2, 5);

  ASSERT_GE(arm2_->motion_commands().size(), 1u);
  const Eigen::Vector3d base2(0, 2, 0);
  EXPECT_TRUE(Position(arm2_->motion_commands().front()).isApprox(target - base2, 1e-6));
  EXPECT_LT((WorldTcp(*arm2_, bases_.second) - target).norm(), 0.005);
  // The follower kept its place beside the leader.
  const Eigen::Vector3d follower_goal = Position(arm1_->motion_commands().back()) +
                                        Eigen::Vector3d(1, 0, 0);
  EXPECT_LT((follower_goal - (target + offset)).norm(), 0.006);
}

TEST_F(MoveTensionedTest, HeldObjectIsPulledTautAndCarriedToTheTarget) {
  SetUpPair(Translations{{0, 0.05, 0}, {0, -0.05, 0}});
  PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
  const double rest = (WorldTcp(*arm2_, bases_.second) - WorldTcp(*arm1_, bases_.first)).norm();
  sim::HeldObject object(*arm1_, *arm2_, bases_.first, bases_.second, 1000.0, rest);
  BimanualPrimitives primitives(*pair_);
  struct Case {
    const char* name;
    Eigen::Vector3d step;  // of the leader's tool point
  };
  // Along the line between the tools, what the leader still goes on by after
  // the move has returned changes their distance, and so the pull.
  const Case kCases[] = {{"across the line", {0.03, 0, 0.01}},
                         {"along the line, away from the follower", {0, 0.03, 0}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PlaceTools({0.4, 0.3, 0.6, 1, 0, 0, 0}, {0.4, -0.3, 0.6, 1, 0, 0, 0}));
    const Eigen::Vector3d target = WorldTcp(*arm1_, bases_.first) + c.step;
    primitives.MoveTensioned(ReferenceArm::LEFT, At(target), 3.0, 0.2, 0.5, 2, 5);

    EXPECT_LT((WorldTcp(*arm1_, bases_.first) - target).norm(), 0.005);
    // Both settle where they were sent last, the leader at the target, pulled
    // apart by about 3 mm (3 N at 1000 N/m). (The follower, still on its way,
    // passes through that distance before it gets there.)
    // The move has returned: nothing is sent any more.
    const Eigen::Vector3d leader_sent = LastSent(*arm1_), follower_sent = LastSent(*arm2_);
    double leader_off = 0, follower_off = 0;
    EXPECT_TRUE(WaitFor([&] {
      leader_off = From(*arm1_, leader_sent);
      follower_off = From(*arm2_, follower_sent);
      return leader_off < kSettled && follower_off < kSettled;
    })) << "the leader " << leader_off * 1000 << " mm, the follower " << follower_off * 1000
        << " mm from where they were sent last";
    EXPECT_LT((WorldTcp(*arm1_, bases_.first) - target).norm(), 1e-4);
    const double apart = (WorldTcp(*arm2_, bases_.second) - WorldTcp(*arm1_, bases_.first)).norm();
    EXPECT_NEAR(apart - rest, 0.003, 0.0008);
  }
}

TEST_F(MoveTensionedTest, FollowerThatCannotTakeItsPlaceEndsTheMove) {
  // The demo's layout: bases 0.6 m apart along x, and the object, 0.3 m long,
  // held between tool points facing each other along x.
  ServeAndConnect(Translations{{0, 0, 0}, {0.6, 0, 0}});
  bases_ = Translations{{0, 0, 0}, {0.6, 0, 0}};
  PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
  sim::HeldObject object(*arm1_, *arm2_, bases_.first, bases_.second, 1000.0, 0.3);
  BimanualPrimitives primitives(*pair_);
  struct Case {
    const char* name;
    ReferenceArm leader;
    Eigen::Vector3d target;  // within the leader's reach
    const char* error;       // nullptr: the move succeeds
  };
  // The follower's place is 0.3 m beside the leader's target, 1.26 m from its
  // own base in the first two cases: beyond its reach, the tool facing up.
  const Case kCases[] = {
      {"right follower beyond its reach", ReferenceArm::LEFT, {-0.7, 0.3, 0.7},
       "[orvane::qelm::MoveTensioned] Follower (right arm) not in its place: no progress within "
       "2.0 s"},
      {"left follower beyond its reach", ReferenceArm::RIGHT, {1.3, 0.3, 0.7},
       "[orvane::qelm::MoveTensioned] Follower (left arm) not in its place: no progress within "
       "2.0 s"},
      {"both within reach", ReferenceArm::LEFT, {0.15, 0.3, 0.6}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PlaceTools({0.15, 0.3, 0.5, 1, 0, 0, 0}, {-0.15, 0.3, 0.5, 1, 0, 0, 0}));
    const auto move = [&] {
      primitives.MoveTensioned(c.leader, At(c.target), 3.0, 0.25, 0.5, 2, 5);
    };
    sim::Arm& leader = c.leader == ReferenceArm::LEFT ? *arm1_ : *arm2_;
    sim::Arm& follower = c.leader == ReferenceArm::LEFT ? *arm2_ : *arm1_;
    const auto& f = c.leader == ReferenceArm::LEFT ? bases_.second : bases_.first;
    const Eigen::Vector3d place = c.target + (c.leader == ReferenceArm::LEFT ? 0.3 : -0.3) *
                                                 Eigen::Vector3d::UnitX();
    if (c.error != nullptr) {
      ExpectThrowExactly(move, typeid(std::runtime_error), c.error);
      // The follower stands short of its place, which it cannot reach.
      EXPECT_GT((WorldTcp(follower, f) - place).norm(), 0.05);
    } else {
      move();
      // In its place: about 303 mm from the leader, held under about 3 N.
      const double apart = (WorldTcp(*arm2_, bases_.second) - WorldTcp(*arm1_, bases_.first)).norm();
      EXPECT_NEAR(apart, 0.303, 0.005);
    }
    const auto& l = c.leader == ReferenceArm::LEFT ? bases_.first : bases_.second;
    EXPECT_LT((WorldTcp(leader, l) - c.target).norm(), 0.005);
  }
}

TEST_F(MoveTensionedTest, PullThatNeverBuildsUpEndsAtItsBound) {
  SetUpPair({});
  PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
  arm2_->SetTcpPose(arm1_->tcp_pose());  // coincident tool points: no pulling direction
  ASSERT_TRUE(WaitFor([&] { return pair_->states().second.tcp_pose[1] > 0.29f; }));
  tension::Bounds bounds;
  bounds.tension = 300ms;
  ExpectThrowExactly(
      [&] {
        tension::Move(*pair_, ReferenceArm::LEFT, At({0.5, 0.3, 0.6}), 5.0, 0.1, 0.5, 2, 5, bounds);
      },
      typeid(std::runtime_error),
      "[orvane::qelm::MoveTensioned] Tension not reached within 0.3 s");
  // The leader was never sent toward the target.
  for (const auto& m : arm1_->motion_commands()) EXPECT_LT(Position(m).x(), 0.45);
}

TEST_F(MoveTensionedTest, LeaderStalledAtTheEdgeOfItsWorkspaceEndsTheMove) {
  SetUpPair({});
  PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
  // A target given in millimetres: the leader comes as near it as it gets
  // and stays there. The cap alone would be 10 s here (an hour with the
  // usual bounds), so only the stall ends the move with its own text.
  tension::Bounds bounds;
  bounds.follow_factor = 0;
  bounds.follow_extra = 10s;
  const Eigen::Vector3d millimetres(400, 300, 600);
  const Eigen::Vector3d start = WorldTcp(*arm1_, bases_.first);
  ExpectThrowExactly(
      [&] {
        tension::Move(*pair_, ReferenceArm::LEFT, At(millimetres), 0.4, 0.25, 0.5, 2, 5, bounds);
      },
      typeid(std::runtime_error),
      "[orvane::qelm::MoveTensioned] Target not reached: no progress within 2.0 s");
  // Stretched out toward the target, nearer it than at the start.
  const Eigen::Vector3d leader = WorldTcp(*arm1_, bases_.first);
  EXPECT_LT((millimetres - leader).norm(), (millimetres - start).norm() - 0.3);
  EXPECT_GT(leader.norm(), 1.2);
}

}  // namespace
}  // namespace orvane::qelm::test
