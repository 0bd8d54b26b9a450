#pragma once
// The simulated arm's kinematics: the chain its URDF describes (sim_urdf.h),
// from the joints to the tool pose and back.

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Geometry>

namespace orvane::sim::detail {

// [x, y, z, qw, qx, qy, qz] in the arm's base frame.
using Pose = std::array<double, 7>;

// A pose's orientation, normalised; a quaternion of no length reads as none.
Eigen::Quaterniond Orientation(const Pose& p);

class ArmKinematics {
 public:
  // The arm's joints are the `joints` entries of a joint list after its first
  // `offset` (the external axes); their positions stay within [lower, upper],
  // given for the whole list.
  ArmKinematics(std::size_t joints, std::size_t offset, std::vector<float> lower,
                std::vector<float> upper);
  ~ArmKinematics();  // the solvers are incomplete here

  // The flange's pose at joint positions `q` (a whole joint list).
  Pose Forward(const std::vector<float>& q) const;

  // Joint positions, within the limits, that bring the flange from where `q`
  // puts it toward `goal`: one control cycle's step (a few solver iterations,
  // for a goal near the flange), or, settled, as near as the arm reaches.
  // Entries that are not the arm's joints are kept.
  enum class Effort { kStep, kSettle };
  std::vector<float> Toward(const Pose& goal, const std::vector<float>& q, Effort effort);

  // Joint positions that put the flange at `goal`, or as near as the arm
  // reaches: settled from the arm's working posture turned toward the goal,
  // or from `q` where that comes nearer. Entries that are not the arm's
  // joints are kept.
  std::vector<float> Place(const Pose& goal, const std::vector<float>& q);

 private:
  struct Solvers;
  std::size_t joints_, offset_;
  std::vector<float> lower_, upper_;
  double Error(const Pose& goal, const std::vector<float>& q) const;
  std::unique_ptr<Solvers> solvers_;
};

}  // namespace orvane::sim::detail
