#include "qelm/bimanual_primitives.h"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "qelm/robot_pair_impl.h"
#include "qelm/tensioned_move.h"
#include "zkt/robot_limits.h"

namespace orvane::qelm {

namespace tension {

namespace {

using Clock = std::chrono::steady_clock;
const std::array<double, 6> kZero6{};
constexpr double kFar = std::numeric_limits<double>::infinity();
// How long the switched mode may take to show in the arms' states.
constexpr std::chrono::milliseconds kModeReportWait{1000};
constexpr std::chrono::milliseconds kModePoll{1};

// The rotation between two unit quaternions, in radians.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  const Eigen::Quaterniond d = a.inverse() * b;
  return 2 * std::atan2(d.vec().norm(), std::abs(d.w()));
}

Eigen::Quaterniond TargetRotation(const Pose& target) {
  return Eigen::Quaterniond(PoseToTransform(target).rotation());
}

const char kTag[] = "[orvane::qelm::MoveTensioned] ";

[[noreturn]] void Refuse(const std::string& what) { throw std::invalid_argument(kTag + what); }

// Limits next to nothing give no sensible figure; an hour caps it.
std::chrono::milliseconds AtMostAnHour(double seconds) {
  if (!(seconds >= 0 && seconds < 3600)) seconds = 3600;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(seconds));
}

[[noreturn]] void PhaseTooLong(const std::string& what, std::chrono::milliseconds limit) {
  throw std::runtime_error(fmt::format("{}{} within {:.1f} s", kTag, what,
                                       std::chrono::duration<double>(limit).count()));
}

}  // namespace

Eigen::Isometry3d PoseToTransform(const Pose& pose) {
  Eigen::Quaterniond q(pose[3], pose[4], pose[5], pose[6]);
  Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
  if (q.squaredNorm() > 0) transform.linear() = q.normalized().toRotationMatrix();
  transform.translation() = Eigen::Vector3d(pose[0], pose[1], pose[2]);
  return transform;
}

Pose TransformToPose(const Eigen::Isometry3d& transform) {
  Eigen::Quaterniond q(transform.rotation());
  if (q.squaredNorm() > 0) q.normalize();
  const Eigen::Vector3d& p = transform.translation();
  return {p.x(), p.y(), p.z(), q.w(), q.x(), q.y(), q.z()};
}

Eigen::Isometry3d WorldPose(const zkt::RobotStates& states, const RobotPair::Translation& base) {
  Eigen::Isometry3d world = PoseToTransform(states.tcp_pose);
  world.translation() += Eigen::Vector3d(base[0], base[1], base[2]);
  return world;
}

Eigen::Vector3d PullDirection(const Eigen::Isometry3d& first, const Eigen::Isometry3d& second) {
  Eigen::Vector3d u = second.translation() - first.translation();
  if (u.squaredNorm() > 0) u.normalize();
  return u;
}

std::optional<double> TensionStep(double tension_force, const Eigen::Vector3d& force,
                                  const Eigen::Vector3d& direction) {
  const double error = tension_force - force.dot(direction);
  if (std::abs(error) < kForceBand) return std::nullopt;
  return std::copysign(kStep, error);
}

Remaining RemainingWay(const Eigen::Isometry3d& leader, const Pose& target) {
  return {(leader.translation() - Eigen::Vector3d(target[0], target[1], target[2])).norm(),
          AngleBetween(TargetRotation(target), Eigen::Quaterniond(leader.rotation()))};
}

bool Arrived(const Remaining& left) {
  return left.distance < kArrivalDistance && left.angle < kArrivalAngle;
}

bool Arrived(const Eigen::Isometry3d& leader, const Pose& target) {
  return Arrived(RemainingWay(leader, target));
}

void CheckArguments(ReferenceArm ref_arm, const Pose& target, double tension_force,
                    double linear_vel, double angular_vel, double linear_acc,
                    double angular_acc) {
  if (ref_arm != ReferenceArm::LEFT && ref_arm != ReferenceArm::RIGHT) {
    Refuse("Input parameter [ref_arm] is not set");
  }
  // The arm's own test: what it would refuse in the follow phase is refused
  // here, before the pull has moved anything.
  using zkt::checks::FitsWire;
  using zkt::checks::Positive;
  if (!Positive(tension_force)) Refuse("Input parameter [tension_force] must be greater than 0");
  // The leader's own pose check: a quaternion that narrows to zero as sent
  // would be refused by the leader only after the pull.
  if (const char* fault = zkt::checks::PoseFault(target)) {
    zkt::checks::RefuseInput(kTag, "target", fault);
  }
  const std::pair<double, const char*> limits[] = {{linear_vel, "linear_vel"},
                                                    {angular_vel, "angular_vel"},
                                                    {linear_acc, "linear_acc"},
                                                    {angular_acc, "angular_acc"}};
  for (const auto& [value, name] : limits) {
    if (!Positive(value)) {
      Refuse("Input parameters [linear_vel, angular_vel, linear_acc, angular_acc] must be "
             "greater than 0");
    }
    // The arms send the limits as floats.
    if (!FitsWire(value)) {
      Refuse(std::string("Input parameter [") + name + "] is outside the valid range");
    }
  }
}

double TravelTime(double way, double vel, double acc) {
  // Long enough to reach `vel`: a trapezoid; else a triangle.
  return way >= vel * vel / acc ? way / vel + vel / acc : 2 * std::sqrt(way / acc);
}

std::chrono::milliseconds FollowLimit(const Eigen::Isometry3d& from, const Pose& target,
                                      double linear_vel, double angular_vel, double linear_acc,
                                      double angular_acc, const Bounds& bounds) {
  const Remaining way = RemainingWay(from, target);
  return AtMostAnHour(bounds.follow_factor * (TravelTime(way.distance, linear_vel, linear_acc) +
                                               TravelTime(way.angle, angular_vel, angular_acc))) +
         bounds.follow_extra;
}

std::chrono::milliseconds StallTime(const Remaining& left, double linear_vel, double angular_vel,
                                    double linear_acc, double angular_acc) {
  // Twice the time to cross a band from rest: the leader's samples are up to
  // a cycle old, its command takes effect a moment after it is sent, and a
  // crossing is seen only at the next cycle. A part of the way already within
  // its arrival band needs no progress, so its limits set nothing.
  std::chrono::milliseconds window = kStallTime;
  if (!(left.distance < kArrivalDistance)) {
    window = std::max(window,
                      AtMostAnHour(2 * TravelTime(kProgressDistance, linear_vel, linear_acc)));
  }
  if (!(left.angle < kArrivalAngle)) {
    window =
        std::max(window, AtMostAnHour(2 * TravelTime(kProgressAngle, angular_vel, angular_acc)));
  }
  return window;
}

bool Stalled(Progress& progress, const Remaining& left, Clock::time_point now,
             std::chrono::milliseconds stall_time) {
  bool closer = false;
  if (left.distance < progress.best.distance - kProgressDistance) {
    progress.best.distance = left.distance;
    closer = true;
  }
  if (left.angle < progress.best.angle - kProgressAngle) {
    progress.best.angle = left.angle;
    closer = true;
  }
  if (closer) progress.since = now;
  return now - progress.since >= stall_time;
}

FollowJudge::FollowJudge(double linear_vel, double angular_vel, double linear_acc,
                         double angular_acc, Clock::time_point start)
    : linear_vel_(linear_vel),
      angular_vel_(angular_vel),
      linear_acc_(linear_acc),
      angular_acc_(angular_acc),
      leader_{{kFar, kFar}, start} {}

FollowVerdict FollowJudge::Judge(const Remaining& leader, const Remaining& follower,
                                 Clock::time_point read_at) {
  if (!Arrived(leader)) {
    leader_there_ = false;
    follower_.reset();
    const auto window = StallTime(leader, linear_vel_, angular_vel_, linear_acc_, angular_acc_);
    if (Stalled(leader_, leader, read_at, window)) return {FollowVerdict::kLeaderStalled, window};
    return {};
  }
  // A leader at the target comes no closer: should it leave the band again,
  // its window starts afresh.
  leader_there_ = true;
  leader_.since = read_at;
  if (Arrived(follower)) return {FollowVerdict::kDone, {}};
  if (!follower_) follower_ = Progress{{kFar, kFar}, read_at};
  const auto window =
      StallTime(follower, linear_vel_, angular_vel_, kFollowerLinearAcc, kFollowerAngularAcc);
  if (Stalled(*follower_, follower, read_at, window)) {
    return {FollowVerdict::kFollowerStalled, window};
  }
  return {};
}

void Move(RobotPair& pair, ReferenceArm ref_arm, const Pose& target, double tension_force,
          double linear_vel, double angular_vel, double linear_acc, double angular_acc,
          const Bounds& bounds) {
  CheckArguments(ref_arm, target, tension_force, linear_vel, angular_vel, linear_acc,
                 angular_acc);
  const auto& base = pair.impl().translations_in_world_;

  const auto wanted = zkt::Mode::NRT_CARTESIAN_MOTION_FORCE;
  const auto both_in_mode = [&] { return pair.mode() == std::make_pair(wanted, wanted); };
  if (!both_in_mode()) {
    pair.SwitchMode(wanted);
    // The arms' states report the new mode a moment after the switch was
    // acknowledged, and the motion commands check that report: without this
    // wait a pull already in the band sends the leader's command too early.
    const auto until = Clock::now() + kModeReportWait;
    while (!both_in_mode() && Clock::now() < until) std::this_thread::sleep_for(kModePoll);
  }

  // Each cycle reads only the arms it needs: the first arm while pulling,
  // both single arms while following.
  const auto robots = pair.instances();

  // Pull along the line between the tool points until the first arm feels the tension.
  const auto start = pair.states();
  Eigen::Isometry3d first = WorldPose(start.first, base.first);
  Eigen::Isometry3d second = WorldPose(start.second, base.second);
  const Eigen::Vector3d u = PullDirection(first, second);
  const auto tension_end = Clock::now() + bounds.tension;
  while (true) {
    const zkt::RobotStates measured = robots.first->states();
    const Eigen::Vector3d force(measured.ext_wrench_in_world[0], measured.ext_wrench_in_world[1],
                                measured.ext_wrench_in_world[2]);
    const std::optional<double> step = TensionStep(tension_force, force, u);
    if (!step) break;
    if (Clock::now() >= tension_end) PhaseTooLong("Tension not reached", bounds.tension);
    first.translation() -= *step * u;
    second.translation() += *step * u;
    pair.SendCartesianMotionForce({TransformToPose(first), TransformToPose(second)},
                                  {kZero6, kZero6}, {kZero6, kZero6}, {0.5, 0.5}, {1.0, 1.0},
                                  {2.0, 2.0}, {5.0, 5.0});
    std::this_thread::sleep_for(kCycle);  // resumes after interruptions by itself
  }

  // The leader goes to the target; the follower keeps its pose relative to it.
  const bool left_leads = ref_arm == ReferenceArm::LEFT;
  const Eigen::Isometry3d& leader_start = left_leads ? first : second;
  const Eigen::Isometry3d relative = leader_start.inverse() * (left_leads ? second : first);
  zkt::Robot& leader = left_leads ? *robots.first : *robots.second;
  zkt::Robot& follower = left_leads ? *robots.second : *robots.first;
  const RobotPair::Translation& leader_base = left_leads ? base.first : base.second;
  const RobotPair::Translation& follower_base = left_leads ? base.second : base.first;

  leader.SendCartesianMotionForce(ToBaseFrame(target, leader_base), kZero6, kZero6, linear_vel,
                                  angular_vel, linear_acc, angular_acc);
  const auto follow_limit = FollowLimit(leader_start, target, linear_vel, angular_vel, linear_acc,
                                        angular_acc, bounds);
  const auto follow_start = Clock::now();
  const auto follow_end = follow_start + follow_limit;
  FollowJudge judge(linear_vel, angular_vel, linear_acc, angular_acc, follow_start);
  // The follower's failures name it, as the user knows the arms.
  const std::string follower_not_there =
      std::string("Follower (") + (left_leads ? "right" : "left") + " arm) not in its place";
  const auto send_follower_to = [&](const Eigen::Isometry3d& place) {
    follower.SendCartesianMotionForce(ToBaseFrame(TransformToPose(place), follower_base), kZero6,
                                      kZero6, linear_vel, angular_vel, kFollowerLinearAcc,
                                      kFollowerAngularAcc);
  };
  while (true) {
    const auto read_at = Clock::now();
    const Eigen::Isometry3d lead = WorldPose(leader.states(), leader_base);
    const Eigen::Isometry3d follows = WorldPose(follower.states(), follower_base);
    const Eigen::Isometry3d place = lead * relative;
    send_follower_to(place);
    std::this_thread::sleep_for(kCycle);
    const FollowVerdict verdict = judge.Judge(
        RemainingWay(lead, target), RemainingWay(follows, TransformToPose(place)), read_at);
    switch (verdict.what) {
      case FollowVerdict::kDone:
        // Within the band, the leader still goes on to the target: the
        // follower's last place is the one beside it, or the distance between
        // the tools, and so the pull, would drift by what the leader has left.
        send_follower_to(PoseToTransform(target) * relative);
        return;
      // An unreachable target or place: the arm stands at the edge of its workspace.
      case FollowVerdict::kLeaderStalled:
        PhaseTooLong("Target not reached: no progress", verdict.window);
      case FollowVerdict::kFollowerStalled:
        PhaseTooLong(follower_not_there + ": no progress", verdict.window);
      case FollowVerdict::kGoOn:
        break;
    }
    if (Clock::now() >= follow_end) {
      PhaseTooLong(judge.leader_there() ? follower_not_there : "Target not reached",
                   follow_limit);
    }
  }
}

}  // namespace tension

class BimanualPrimitives::Impl {
 public:
  explicit Impl(RobotPair* pair) : pair_(pair) {}
  virtual ~Impl() = default;
  RobotPair* pair_;
};

// The pair is taken by const reference, as Python hands it over, but the move
// commands it: the pair object itself is never const.
BimanualPrimitives::BimanualPrimitives(const RobotPair& robot_pair)
    : impl_(std::make_unique<Impl>(const_cast<RobotPair*>(&robot_pair))) {}

BimanualPrimitives::~BimanualPrimitives() = default;

void BimanualPrimitives::MoveTensioned(ReferenceArm ref_arm, const std::array<double, 7>& target,
                                       double tension_force, double linear_vel,
                                       double angular_vel, double linear_acc,
                                       double angular_acc) {
  if (impl_->pair_ == nullptr) {
    throw std::runtime_error(
        "[orvane::qelm::MoveTensioned] Failed to access the original RobotPair instance");
  }
  tension::Move(*impl_->pair_, ref_arm, target, tension_force, linear_vel, angular_vel, linear_acc,
                angular_acc, tension::Bounds{});
}

}  // namespace orvane::qelm
