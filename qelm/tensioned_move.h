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
// The leader is within 5 mm and one degree of the target (both limits excluded).
bool Arrived(const Eigen::Isometry3d& leader, const Pose& target);

struct Bounds {
  std::chrono::milliseconds tension{30000};
  double follow_factor = 3.0;
  std::chrono::milliseconds follow_extra{5000};
};

// How long the follow phase may take for the leader at `from` to reach `target`.
std::chrono::milliseconds FollowLimit(const Eigen::Isometry3d& from, const Pose& target,
                                      double linear_vel, double angular_vel,
                                      const Bounds& bounds);

// MoveTensioned with the given phase bounds (tests shorten them).
void Move(RobotPair& pair, ReferenceArm ref_arm, const Pose& target, double tension_force,
          double linear_vel, double angular_vel, double linear_acc, double angular_acc,
          const Bounds& bounds);

}  // namespace orvane::qelm::tension
