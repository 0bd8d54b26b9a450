// Simulated arm: Cartesian commands start moves (sim_move.h) that take the
// tool centre point to their pose at bounded speed, and an external wrench
// can be felt there (a held object, a contact).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "sim/sim_arm_impl.h"

namespace orvane::sim {

namespace {

using detail::Pose;

// The planner's niceness: a share of a busy core well below the stepping
// thread's, still enough to plan a move in a fraction of a second.
constexpr int kPlannerNice = 10;
// While a goal waits for the joints to get through, the line to it is tried
// again each time they have come this far (rad, in some joint).
constexpr double kTryAgainAfter = 0.02;

// The two Cartesian motion modes, real-time and not.
bool CartesianMode(uint16_t mode) { return mode == 9 || mode == 10; }

Eigen::Vector3d Position(const Pose& p) { return {p[0], p[1], p[2]}; }

// The command's limit where it gives one (the real-time commands give none),
// if below the arm's own.
double Limit(double configured, float commanded) {
  return commanded > 0 ? std::min(configured, static_cast<double>(commanded)) : configured;
}

// The same pose at the same speeds: a command repeated.
bool SameMove(const zkt_msgs::msg::CartesianCommands& a,
              const zkt_msgs::msg::CartesianCommands& b) {
  return a.pose() == b.pose() && a.max_linear_vel() == b.max_linear_vel() &&
         a.max_angular_vel() == b.max_angular_vel();
}

}  // namespace

void Arm::Impl::OnCartesianCommand(const zkt_msgs::msg::CartesianCommands& c) {
  const auto& pose = c.pose();
  // Joint commands leave the Cartesian part all zero.
  if (!CartesianMode(ctrl_mode_) || (pose[3] == 0 && pose[4] == 0 && pose[5] == 0 && pose[6] == 0)) {
    return;
  }
  if (!detail::AllFinite(pose)) return;
  if (move_ && SameMove(c, move_command_)) return;  // the move goes on
  Pose target;
  std::copy(pose.begin(), pose.end(), target.begin());
  move_command_ = c;
  // A move that waits for the planner keeps it until the joints are past
  // where they waited: planning anew for each command, a planner slower
  // than the commands would never take the arm on.
  if (next_move_) {
    next_move_->goal = target;
    return;
  }
  if (move_) {
    if (const std::optional<long> stretch = move_->waiting()) {
      next_move_ = NextMove{target, *stretch, std::nullopt};
      return;
    }
  }
  StartMove(target);
}

void Arm::Impl::StartMove(const Pose& goal) {
  HoldJoints();  // the last move's planning stops
  auto way = std::make_shared<detail::PlannedWay>(
      detail::Line(kinematics_->Forward(position_), goal), position_);
  detail::MoveSpeeds speeds{Limit(options_.max_tcp_speed, move_command_.max_linear_vel()),
                            Limit(options_.max_tcp_turn_rate, move_command_.max_angular_vel()),
                            dq_max_};
  move_.emplace(*kinematics_, speeds.linear, speeds.angular, way);
  {
    std::lock_guard<std::mutex> lock(plan_mu_);
    plan_job_ = PlanJob{std::move(speeds), std::move(way)};
  }
  plan_cv_.notify_all();
}

void Arm::Impl::PlanLoop() {
  // Below the publishing thread on a busy machine: planning waits, the
  // samples and answers do not. (A failure leaves it as it was.)
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kPlannerNice);
  while (true) {
    PlanJob job;
    {
      std::unique_lock<std::mutex> lock(plan_mu_);
      plan_cv_.wait(lock, [this] { return plan_stop_ || (plan_job_ && !planning_held_); });
      if (plan_stop_) return;
      job = std::move(*plan_job_);
      plan_job_.reset();
      if (planning_delay_.count() > 0 &&
          plan_cv_.wait_for(lock, planning_delay_, [this] { return plan_stop_; })) {
        return;
      }
    }
    if (!job.way->cancelled()) detail::PlanWay(*plan_kinematics_, job.speeds, *job.way);
  }
}

bool Arm::Impl::StepCartesian(float dt, float factor) {
  if (!move_) return false;
  if (!CartesianMode(ctrl_mode_)) {  // a mode switch ends the move
    HoldJoints();
    return false;
  }
  std::vector<float> speeds = dq_max_;
  for (float& s : speeds) s *= factor;
  const std::vector<float>& q = move_->Step(dt, speeds);
  for (std::size_t i = 0; i < position_.size(); ++i) {
    velocity_[i] = dt > 0 ? (q[i] - position_[i]) / dt : 0.0f;
  }
  position_ = q;
  target_ = q;
  if (next_move_ && NextMoveDue()) {
    const Pose goal = next_move_->goal;
    StartMove(goal);
  }
  return true;
}

bool Arm::Impl::NextMoveDue() {
  if (move_->done() || move_->passed(next_move_->after)) return true;
  // On the way through (another posture taken with the tool still, say),
  // the line may go on sooner.
  auto& tried = next_move_->tried;
  if (tried && detail::Jump(*tried, position_) < kTryAgainAfter) return false;
  tried = position_;
  const detail::Line line(kinematics_->Forward(position_), next_move_->goal);
  std::vector<std::vector<float>> stretch;
  return detail::FollowLine(*kinematics_, line, position_, 0, line.End(0), stretch) ==
         line.End(0);
}

void Arm::Impl::FillCartesian(orvane_wpx_msgs::msg::BasicCartesianData& c) {
  msgs::FloatArray<7> pose;
  for (std::size_t i = 0; i < 7; ++i) pose[i] = static_cast<float>(tcp_pose_[i]);
  // The tool centre point is the flange: the arm applies no tool's offset.
  c.tcp_pose(pose);
  c.flange_pose(pose);
  msgs::FloatArray<6> velocity;
  for (std::size_t i = 0; i < 6; ++i) velocity[i] = static_cast<float>(tcp_velocity_[i]);
  c.tcp_velocity(velocity);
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
  detail::RequireFinite(pose, "pose");
  ORV_SIM_LOCKED;
  impl_->position_ = impl_->kinematics_->Place(pose, impl_->position_);
  impl_->HoldJoints();
  impl_->tcp_pose_ = impl_->kinematics_->Forward(impl_->position_);
}
void Arm::HoldPlanning(bool held) {
  {
    std::lock_guard<std::mutex> lock(impl_->plan_mu_);
    impl_->planning_held_ = held;
  }
  impl_->plan_cv_.notify_all();
}
void Arm::DelayPlanning(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->plan_mu_);
  impl_->planning_delay_ = delay;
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
