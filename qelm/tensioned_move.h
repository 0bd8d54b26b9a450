// The steps of the tensioned move as free functions the tests call directly,
// and the move itself with its phase bounds as parameters.
#pragma once

#include <Eigen/Geometry>
#include <array>
#include <chrono>
#include <optional>

#include "qelm/bimanual_primitives.h"
#include "qelm/robot_pair.h"
#include "zkt/data_types.h"

namespace orvane::qelm::tension {

using Pose = std::array<double, 7>;  // x, y, z, qw, qx, qy, qz

inline constexpr std::chrono::milliseconds kCycle{20};
// Per arm and cycle: 3 mm/s for 20 ms, halved.
inline constexpr double kStep = 0.003 * 20 * 0.001 * 0.5;
inline constexpr double kForceBand = 0.5;  // N
inline constexpr double kArrivalDistance = 0.005;  // m
inline constexpr double kArrivalAngle = 3.14159265359 / 180;  // rad

// The quaternion is normalised unless it is all zero, which gives the identity.
Eigen::Isometry3d PoseToTransform(const Pose& pose);
Pose TransformToPose(const Eigen::Isometry3d& transform);
// An arm's TCP in the world frame: its own pose moved by its base translation.
Eigen::Isometry3d WorldPose(const zkt::RobotStates& states, const RobotPair::Translation& base);
// The pulling direction from the first tool point to the second; zero when
// they coincide.
Eigen::Vector3d PullDirection(const Eigen::Isometry3d& first, const Eigen::Isometry3d& second);
// How far each arm moves along the pulling direction this cycle (the first
// arm the other way), or nothing when the measured pull f·u is within the band
// of `tension_force` and the pull is done.
std::optional<double> TensionStep(double tension_force, const Eigen::Vector3d& force,
                                  const Eigen::Vector3d& direction);
// How far the leader still is from the target: metres and radians.
struct Remaining {
  double distance;
  double angle;
};
Remaining RemainingWay(const Eigen::Isometry3d& leader, const Pose& target);
// The leader is within 5 mm and one degree of the target (both limits excluded).
bool Arrived(const Remaining& left);
bool Arrived(const Eigen::Isometry3d& leader, const Pose& target);

// The arguments the arm would refuse, refused before anything is sent:
// std::invalid_argument with the move's tag.
void CheckArguments(ReferenceArm ref_arm, const Pose& target, double tension_force,
                    double linear_vel, double angular_vel, double linear_acc,
                    double angular_acc);

struct Bounds {
  std::chrono::milliseconds tension{30000};
  double follow_factor = 3.0;
  std::chrono::milliseconds follow_extra{5000};
};

// Time to cover `way` from rest to rest at no more than `vel`, speeding up and
// slowing down at `acc`.
double TravelTime(double way, double vel, double acc);

// How long the follow phase may take for the leader at `from` to reach `target`.
std::chrono::milliseconds FollowLimit(const Eigen::Isometry3d& from, const Pose& target,
                                      double linear_vel, double angular_vel, double linear_acc,
                                      double angular_acc, const Bounds& bounds);

// The follow phase also gives up on a leader that no longer comes closer to
// the target: by more than these noise bands, in position or in orientation,
// within kStallTime, or twice the time to cross a band from rest for a leader
// whose limits make that longer.
inline constexpr std::chrono::milliseconds kStallTime{2000};
inline constexpr double kProgressDistance = 0.0005;  // m
inline constexpr double kProgressAngle = 0.002;      // rad

// The stall window while the leader still has `left` to go: only the limits
// of a part (position, orientation) still outside its arrival band count.
std::chrono::milliseconds StallTime(const Remaining& left, double linear_vel, double angular_vel,
                                    double linear_acc, double angular_acc);

// The leader's way left when it last came closer, and when that was.
struct Progress {
  Remaining best;
  std::chrono::steady_clock::time_point since;
};

// Notes the way left at `now`; true once the leader has not come closer for
// `stall_time`.
bool Stalled(Progress& progress, const Remaining& left, std::chrono::steady_clock::time_point now,
             std::chrono::milliseconds stall_time);

// The follower's fixed accelerations in the follow phase (m/s^2, rad/s^2).
inline constexpr double kFollowerLinearAcc = 2.0;
inline constexpr double kFollowerAngularAcc = 5.0;

// How the follow phase stands after one cycle's readings.
struct FollowVerdict {
  enum What { kGoOn, kDone, kLeaderStalled, kFollowerStalled } what = kGoOn;
  std::chrono::milliseconds window{0};  // the stall window that ran out
};

// Judges the follow phase cycle by cycle. It is done once the leader is at
// the target and the follower in its place beside the leader, each within
// the arrival band. The leader is stalled once it has come no closer to the
// target for its stall window; with the leader there, the follower is
// stalled once it has come no closer to its place for its own window (its
// accelerations are the fixed ones), counted from the leader's arrival: a
// follower at the edge of its workspace no longer lets the move pass.
class FollowJudge {
 public:
  FollowJudge(double linear_vel, double angular_vel, double linear_acc, double angular_acc,
              std::chrono::steady_clock::time_point start);
  // The leader's way to the target and the follower's way to its place, both
  // read at `read_at`.
  FollowVerdict Judge(const Remaining& leader, const Remaining& follower,
                      std::chrono::steady_clock::time_point read_at);
  // True when the last cycle judged found the leader at the target.
  bool leader_there() const { return leader_there_; }

 private:
  double linear_vel_, angular_vel_, linear_acc_, angular_acc_;
  Progress leader_;
  bool leader_there_ = false;
  std::optional<Progress> follower_;  // from the leader's arrival on
};

// MoveTensioned with the given phase bounds (tests shorten them).
void Move(RobotPair& pair, ReferenceArm ref_arm, const Pose& target, double tension_force,
          double linear_vel, double angular_vel, double linear_acc, double angular_acc,
          const Bounds& bounds);

}  // namespace orvane::qelm::tension
