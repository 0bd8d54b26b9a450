// Simulated arm: joint integrator, heartbeats and motion commands. The joints
// are the arm's state: the tool pose is where they put it.
#include "sim/sim_arm_impl.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvane::sim {

using detail::WaitFor;

void Arm::Impl::Step(float dt) {
  // Modes step first so that this step's speed factor applies. A Cartesian move takes the step
  // when it has one, and the pose and velocity are then derived from the new joints.
  const float speed_factor = StepModes(dt);  // below 1 while coming to rest after IDLE
  if (!StepCartesian(dt, speed_factor)) StepJoints(dt, speed_factor);
  tcp_pose_ = kinematics_->Forward(position_);
  tcp_velocity_ = kinematics_->Velocity(position_, velocity_);
  StepGripper(dt);
}

void Arm::Impl::StepJoints(float dt, float factor) {
  bool at_limit = false;
  for (std::size_t i = 0; i < position_.size(); ++i) {
    const float error = target_[i] - position_[i];
    const float max_step = speed_limit_[i] * factor * dt;
    // Each joint moves toward its target by at most limit×factor×dt. With 1 rad/s, a factor of 0.5
    // and 0.01 s, that is 0.005 rad, so an error of 0.003 is closed in one step at 0.3 rad/s.
    const float step = std::fabs(error) <= max_step ? error : std::copysign(max_step, error);
    position_[i] += step;
    velocity_[i] = dt > 0 ? step / dt : 0.0f;
    // A joint whose target was clamped raises a fault only on reaching the limit, not when the
    // command arrives.
    at_limit = at_limit || (beyond_limit_[i] && position_[i] == target_[i]);
  }
  if (at_limit) RaiseFault();
}

void Arm::Impl::TargetJoints(const std::vector<float>& targets) {
  for (std::size_t i = 0; i < target_.size(); ++i) {
    target_[i] = std::clamp(targets[i], q_min_[i], q_max_[i]);
    // This marks the joints whose commanded target lay outside [q_min_, q_max_].
    beyond_limit_[i] = target_[i] != targets[i];
  }
}

void Arm::Impl::HoldJoints() {
  // The joints stand still from the next step, and both the current and the queued Cartesian move
  // are dropped.
  target_ = position_;
  beyond_limit_.assign(beyond_limit_.size(), false);
  move_.reset();
  next_move_.reset();
}

void Arm::Impl::OnMotionCommand(const zkt_msgs::msg::MotionCommands& m) {
  motion_commands_.Add(m);  // before the count: a test that waited for it finds it
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++motion_command_count_;
    OnCartesianCommand(m.cartesian_commands());
    const auto& jc = m.joint_commands();
    const std::size_t n = position_.size();
    // Joint targets change only for a command with one position per joint; other sizes leave them
    // as they are.
    if (jc.position().size() == n && !detail::AllFinite(jc.position())) {
      RaiseFault();  // no position to go to: the arm stops rather than guess one
    } else if (jc.position().size() == n) {
      TargetJoints(jc.position());
      for (std::size_t i = 0; i < n; ++i) {
        float limit = dq_max_[i];
        // Each joint keeps dq_max_ unless the command gives a smaller positive max_vel; zero or
        // negative entries leave dq_max_.
        if (jc.max_vel().size() == n && jc.max_vel()[i] > 0) limit = std::min(limit, jc.max_vel()[i]);
        speed_limit_[i] = limit;
      }
    }
  }
  // This wakes WaitForMotionCommands and WaitForHeartbeats waiters after the lock is released.
  cv_.notify_all();
}

// ---------------------------------------------------------------------------
// Arm

std::vector<float> Arm::joint_positions() const { ORV_SIM_LOCKED; return impl_->position_; }
void Arm::SetJointPositions(const std::vector<float>& positions) {
  ORV_SIM_LOCKED;
  if (positions.size() != impl_->position_.size()) {
    throw std::invalid_argument("[orvane::sim::Arm] joint position count differs from the joint count");
  }
  detail::RequireFinite(positions, "joint positions");
  impl_->position_ = positions;
  // Holding keeps the arm at the positions set, and the pose is updated without waiting for a
  // step.
  impl_->HoldJoints();
  impl_->tcp_pose_ = impl_->kinematics_->Forward(positions);
}
void Arm::SetJointTargets(const std::vector<float>& targets) {
  ORV_SIM_LOCKED;
  if (targets.size() != impl_->target_.size()) {
    throw std::invalid_argument("[orvane::sim::Arm] joint target count differs from the joint count");
  }
  detail::RequireFinite(targets, "joint targets");
  impl_->TargetJoints(targets);
}

uint64_t Arm::heartbeat_count() const { ORV_SIM_LOCKED; return impl_->heartbeats_; }
std::vector<zkt_msgs::msg::MotionCommands> Arm::motion_commands() const {
  return impl_->motion_commands_.Copy();
}
// This is read atomically, without the arm's lock.
uint64_t Arm::motion_command_count() const { return impl_->motion_command_count_.load(); }
bool Arm::WaitForHeartbeats(uint64_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(impl_->mu_, impl_->cv_, timeout, [&] { return impl_->heartbeats_ >= count; });
}
bool Arm::WaitForMotionCommands(uint64_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(impl_->mu_, impl_->cv_, timeout,
                 [&] { return impl_->motion_command_count_ >= count; });
}

}  // namespace orvane::sim
