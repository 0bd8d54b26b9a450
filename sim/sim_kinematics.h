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
// [vx, vy, vz, wx, wy, wz] of the flange's origin in the arm's base frame.
using Twist = std::array<double, 6>;

// A pose's orientation, normalised; a quaternion of no length reads as none.
Eigen::Quaterniond Orientation(const Pose& p);
// How far apart two poses are: metres, and radians of turn.
double Distance(const Pose& a, const Pose& b);
double Turn(const Pose& a, const Pose& b);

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
  // The flange's velocity at joint positions `q` and joint velocities `dq`.
  Twist Velocity(const std::vector<float>& q, const std::vector<float>& dq) const;

  // Joint positions, within the limits, that bring the flange from where `q`
  // puts it toward `goal`, as near as the arm gets from there within
  // `iterations` solver iterations (a few for a goal a short way off).
  // Entries that are not the arm's joints are kept.
  std::vector<float> Toward(const Pose& goal, const std::vector<float>& q, int iterations) const;

  // `q` moved through the arm's redundancy toward `posture`, each joint by
  // at most `most` (rad), the flange kept nearly where it was.
  std::vector<float> Drift(const std::vector<float>& q, const std::vector<float>& posture,
                           double most) const;

  // True when `q` puts the flange at `goal`: within 10 µm and 0.1 mrad.
  bool Reaches(const Pose& goal, const std::vector<float>& q) const;
  // The arm's working posture turned toward `goal`: its bending joints folded
  // at the elbow and the wrist, the turning ones straight. Entries that are
  // not the arm's joints are those of `q`.
  std::vector<float> WorkingPosture(const Pose& goal, const std::vector<float>& q) const;

  // Joint positions that put the flange at `goal`: settled from each seed in
  // turn, then from spread-out postures within the limits, the first that
  // reaches it; when none does (the goal is out of reach) the one that comes
  // nearest. The spread is the same on every call.
  struct Solution {
    std::vector<float> q;
    bool reached = false;
  };
  Solution Solve(const Pose& goal, const std::vector<std::vector<float>>& seeds) const;

  // Every solution for `goal` that settles from `seeds` and from all the
  // spread postures, the same solution found twice kept once.
  std::vector<std::vector<float>> Solutions(const Pose& goal,
                                            const std::vector<std::vector<float>>& seeds) const;

  // Joint positions that put the flange at `goal`, or as near as the arm
  // reaches: from the working posture turned toward the goal first, then
  // from `q`.
  std::vector<float> Place(const Pose& goal, const std::vector<float>& q) const;

 private:
  struct Solvers;
  std::size_t joints_, offset_;
  std::vector<float> lower_, upper_;
  std::unique_ptr<Solvers> solvers_;
  // How far the flange at `q` is from `goal`: metres, and a tenth of a metre
  // per radian of turn, as the solver weighs them.
  double Error(const Pose& goal, const std::vector<float>& q) const;
  // The postures a solve settles from after its seeds, from `first`.
  std::vector<std::vector<float>> Spread(const std::vector<float>& first) const;
};

}  // namespace orvane::sim::detail
