// Simulated arm: Cartesian commands move the joints so that the tool centre
// point follows at bounded speed, and an external wrench can be felt there (a
// held object, a contact).
#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "sim/sim_arm_impl.h"

namespace orvane::sim {

namespace {

using detail::Pose;

// The two Cartesian motion modes, real-time and not.
bool CartesianMode(uint16_t mode) { return mode == 9 || mode == 10; }

Eigen::Vector3d Position(const Pose& p) { return {p[0], p[1], p[2]}; }

double Limit(double configured, float commanded) {
  return commanded > 0 ? std::min(configured, static_cast<double>(commanded)) : configured;
}

}  // namespace

void Arm::Impl::OnCartesianCommand(const zkt_msgs::msg::CartesianCommands& c) {
  const auto& pose = c.pose();
  // Joint commands leave the Cartesian part all zero.
  if (!CartesianMode(ctrl_mode_) || (pose[3] == 0 && pose[4] == 0 && pose[5] == 0 && pose[6] == 0)) {
    return;
  }
  Pose target;
  std::copy(pose.begin(), pose.end(), target.begin());
  if (!std::all_of(target.begin(), target.end(), [](double v) { return std::isfinite(v); })) return;
  if (!tcp_target_) tcp_reference_ = tcp_pose_;
  tcp_target_ = target;
  tcp_speed_ = Limit(options_.max_tcp_speed, c.max_linear_vel());
  tcp_turn_rate_ = Limit(options_.max_tcp_turn_rate, c.max_angular_vel());
  speed_limit_ = dq_max_;  // not a joint command's
}

void Arm::Impl::StepCartesian(float dt) {
  if (!tcp_target_) return;
  if (!CartesianMode(ctrl_mode_)) {  // a mode switch ends the move
    tcp_target_.reset();
    return;
  }
  Eigen::Vector3d goal = Position(*tcp_target_);
  // The workspace ends at its ball; within it, the arm's own reach.
  if (goal.norm() > options_.tcp_reach) goal *= options_.tcp_reach / goal.norm();
  Eigen::Vector3d p = Position(tcp_reference_);
  const Eigen::Vector3d to_goal = goal - p;
  const double max_step = tcp_speed_ * dt;
  p = to_goal.norm() <= max_step ? goal : Eigen::Vector3d(p + to_goal.normalized() * max_step);

  const Eigen::Quaterniond goal_q = detail::Orientation(*tcp_target_);
  Eigen::Quaterniond q = detail::Orientation(tcp_reference_);
  const double angle = q.angularDistance(goal_q);
  const double max_turn = tcp_turn_rate_ * dt;
  q = angle <= max_turn ? goal_q : q.slerp(max_turn / angle, goal_q);
  // The joints go toward a solution for this cycle's pose: where the arm
  // cannot follow, the tool stops as near as it reaches.
  tcp_reference_ = {p.x(), p.y(), p.z(), q.w(), q.x(), q.y(), q.z()};
  TargetJoints(
      kinematics_->Toward(tcp_reference_, position_, detail::ArmKinematics::Effort::kStep));
}

void Arm::Impl::FillCartesian(orvane_wpx_msgs::msg::BasicCartesianData& c) {
  msgs::FloatArray<7> pose;
  for (std::size_t i = 0; i < 7; ++i) pose[i] = static_cast<float>(tcp_pose_[i]);
  c.tcp_pose(pose);
  if (!wrench_source_) return;
  const std::array<double, 6> w = wrench_source_(tcp_pose_);
  // The controller reports the wrench in the TCP frame; the client turns it back.
  const Eigen::Matrix3d to_tcp = detail::Orientation(tcp_pose_).toRotationMatrix().transpose();
  const Eigen::Vector3d f = to_tcp * Eigen::Vector3d(w[0], w[1], w[2]);
  const Eigen::Vector3d m = to_tcp * Eigen::Vector3d(w[3], w[4], w[5]);
  msgs::FloatArray<6> wrench;
  for (int i = 0; i < 3; ++i) {
    wrench[i] = static_cast<float>(f[i]);
    wrench[i + 3] = static_cast<float>(m[i]);
  }
  c.ext_wrench_in_tcp(wrench);
  c.ext_wrench_in_tcp_raw(wrench);
}

// ---------------------------------------------------------------------------
// Arm

std::array<double, 7> Arm::tcp_pose() const { ORV_SIM_LOCKED; return impl_->tcp_pose_; }
void Arm::SetTcpPose(const std::array<double, 7>& pose) {
  ORV_SIM_LOCKED;
  impl_->position_ = impl_->kinematics_->Place(pose, impl_->position_);
  impl_->HoldJoints();
  impl_->tcp_pose_ = impl_->kinematics_->Forward(impl_->position_);
  impl_->tcp_target_.reset();
}
void Arm::SetWrenchSource(WrenchSource source) {
  ORV_SIM_LOCKED;
  impl_->wrench_source_ = std::move(source);
}

// ---------------------------------------------------------------------------
// HeldObject

struct HeldObject::Spring {
  std::atomic<double> stiffness;
  std::atomic<double> rest_length;
  std::atomic<bool> held{true};
};

HeldObject::HeldObject(Arm& first, Arm& second, const std::array<double, 3>& first_base,
                       const std::array<double, 3>& second_base, double stiffness,
                       double rest_length)
    : first_(first), second_(second), spring_(std::make_shared<Spring>()) {
  spring_->stiffness = stiffness;
  spring_->rest_length = rest_length;
  const Eigen::Vector3d b1(first_base[0], first_base[1], first_base[2]);
  const Eigen::Vector3d b2(second_base[0], second_base[1], second_base[2]);
  // Runs on the first arm's publishing thread under its lock and takes only
  // the second arm's lock, never the other way round.
  first.SetWrenchSource([spring = spring_, &second, b1, b2](const Pose& own) {
    const Eigen::Vector3d line = (Position(second.tcp_pose()) + b2) - (Position(own) + b1);
    const double d = line.norm();
    std::array<double, 6> wrench{};
    if (d == 0 || !spring->held) return wrench;
    const Eigen::Vector3d f = spring->stiffness * (d - spring->rest_length) * line / d;
    wrench[0] = f.x();
    wrench[1] = f.y();
    wrench[2] = f.z();
    return wrench;
  });
  for (Arm* arm : {&first, &second}) {
    arm->SetGripperReleaseListener([spring = spring_] { spring->held = false; });
  }
}

HeldObject::~HeldObject() {
  first_.SetWrenchSource({});
  first_.SetGripperReleaseListener({});
  second_.SetGripperReleaseListener({});
}

void HeldObject::SetStiffness(double stiffness) { spring_->stiffness = stiffness; }
void HeldObject::SetRestLength(double rest_length) { spring_->rest_length = rest_length; }
bool HeldObject::held() const { return spring_->held; }

}  // namespace orvane::sim
