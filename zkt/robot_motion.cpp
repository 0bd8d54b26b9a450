// Motion commands: three streamed once per control cycle, two that set a
// target. The streaming path runs at the controller's rate, so after warm-up
// it allocates nothing: records are reused per thread and filled in place.
#include <spdlog/spdlog.h>

#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "zkt/robot_arguments.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt {
namespace {

using zkt_msgs::msg::CartesianCommands;
using zkt_msgs::msg::JointCommands;

// Turns each motion call into one published command record. Admit takes motion_mu_ and runs the
// state checks, the arguments:: functions check sizes and value ranges, a per-thread record is
// reset and filled with the values as floats, and the Impl publishes it while the returned
// MotionLock still holds the lock. The lock's destructor releases motion_mu_ first and only then
// logs, so a timeliness warning or a publish failure from the call is written outside the lock.
// Stream commands ignore the publish result, while Send commands pass it to checks::Delivered.
constexpr const char* kTimelinessWarning =
    "Timeliness failure: the number of commands that failed to arrive the robot in real time has "
    "reached the specified limit. Performance degradation and unexpected behavior may occur, "
    "please use with caution!";

// The checks every motion command starts with; the streaming ones also warn
// while the robot link counts too many late commands, once the lock is
// released. Returns motion_mu_, taken before the checks: the command keeps it
// until it is published, so no mode switch begins or resets the numbering in
// between.
Robot::Impl::MotionLock Admit(Robot::Impl& impl, const char* op,
                              std::initializer_list<Mode> modes, bool streaming) {
  // The lock is taken before any check, so the state they read cannot change before the publish.
  // If a check throws, this local lock is destroyed and motion_mu_ is released.
  Robot::Impl::MotionLock admitted(impl.motion_mu_);
  checks::Operational(impl, op);
  checks::ControlMode(impl, op, modes);
  checks::NoModeSwitch(impl, op);
  // Only streaming commands warn, and only with verbose_ set. The message itself is written by the
  // destructor from timeliness_op_, not while motion_mu_ is held.
  if (streaming && impl.verbose_ && impl.client_->timeliness_limit_reached_.load()) {
    admitted.WarnTimeliness(op);
  }
  return admitted;
}

// Each double to the nearest float, in place (the values fit: checked before):
// the list keeps its storage once it has held this many values.
void Fill(std::vector<float>& out, const std::vector<double>& in) {
  // Sets the size to match in, so a shorter input shrinks the list and no values from an earlier,
  // longer command remain.
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]);
}
// Fixed-size version for the Cartesian arrays: the sizes match at compile time, so there is
// nothing to resize.
template <std::size_t N>
void Fill(std::array<float, N>& out, const std::array<double, N>& in) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(in[i]);
}

// The thread's reusable record, emptied to what a fresh one holds.
JointCommands& FreshJointCommands() {
  thread_local JointCommands record;
  // clear empties each list but keeps its capacity, so once the thread has sent one command, the
  // Fill calls that follow write without allocating.
  for (auto* list : {&record.torque(), &record.position(), &record.velocity(),
                     &record.acceleration(), &record.max_vel(), &record.max_acc()}) {
    list->clear();
  }
  // Reset to false so a torque command's flags do not carry over into a position command sent
  // later from the same thread.
  record.disable_gravity_comp(false);
  record.disable_soft_limit(false);
  return record;
}
CartesianCommands& FreshCartesianCommands() {
  // One record per thread, so threads streaming at once never fill the same record, and the
  // returned reference stays valid for the thread's life.
  thread_local CartesianCommands record;
  // Assigning a default record resets every field, including the four max limits that only the
  // Send command sets, so a later streamed command does not carry them.
  record = CartesianCommands();
  return record;
}

}  // namespace

// The exchanges clear the source's op and failure flag, so the moved-from lock's destructor logs
// nothing and each message is written once. The moved lock_ leaves the source not owning the
// mutex.
Robot::Impl::MotionLock::MotionLock(MotionLock&& other) noexcept
    : lock_(std::move(other.lock_)),
      timeliness_op_(std::exchange(other.timeliness_op_, nullptr)),
      publish_failed_(std::exchange(other.publish_failed_, false)) {}

Robot::Impl::MotionLock::~MotionLock() {
  // Unlock first: the logging below runs without motion_mu_, so a slow log write does not hold up
  // the next command.
  if (lock_.owns_lock()) lock_.unlock();
  if (timeliness_op_ != nullptr) {
    spdlog::warn("{}{}", checks::Tag(timeliness_op_), kTimelinessWarning);
  }
  // publish_failed_ is not set in this file; when it is set, its message is written here, also
  // after the unlock.
  if (publish_failed_) zkt_impl::MotionCommandsPub::LogPublishFailure();
}

void Robot::StreamJointTorque(const std::vector<double>& torques, bool enable_gravity_comp,
                              bool enable_soft_limits) {
  const char* op = "StreamJointTorque";
  // Admission comes before the argument checks, so a robot in the wrong mode is reported ahead of
  // a bad torque list. The lock is kept until the publish below.
  const auto admitted = Admit(*impl_, op, {Mode::RT_JOINT_TORQUE}, true);
  arguments::StreamJointTorque(*impl_, torques);
  JointCommands& record = FreshJointCommands();
  Fill(record.torque(), torques);
  // The record holds disable flags, so the enable arguments are inverted: enable_gravity_comp true
  // sends disable_gravity_comp false.
  record.disable_gravity_comp(!enable_gravity_comp);
  record.disable_soft_limit(!enable_soft_limits);
  // The publish result is not checked, so a streamed command that is not delivered does not throw.
  impl_->PublishJointCommands(record, admitted);
}

void Robot::StreamJointPosition(const std::vector<double>& positions,
                                const std::vector<double>& velocities,
                                const std::vector<double>& accelerations) {
  impl_->StreamJointPosition(positions, velocities, accelerations);
}

void Robot::Impl::StreamJointPosition(const std::vector<double>& positions,
                                      const std::vector<double>& velocities,
                                      const std::vector<double>& accelerations) {
  const char* op = "StreamJointPosition";
  // Accepted in either real-time joint mode, impedance or position.
  const auto admitted =
      Admit(*this, op, {Mode::RT_JOINT_IMPEDANCE, Mode::RT_JOINT_POSITION}, true);
  arguments::StreamJointPosition(*this, positions, velocities, accelerations);
  JointCommands& record = FreshJointCommands();
  Fill(record.position(), positions);
  Fill(record.velocity(), velocities);
  Fill(record.acceleration(), accelerations);
  // The torque list gets DoF zeros rather than staying empty as FreshJointCommands leaves it.
  // assign reuses the cleared list's storage.
  record.torque().assign(info_.DoF, 0.0f);
  PublishJointCommands(record, admitted);
}

void Robot::SendJointPosition(const std::vector<double>& positions,
                              const std::vector<double>& velocities,
                              const std::vector<double>& max_vel,
                              const std::vector<double>& max_acc) {
  impl_->SendJointPosition(positions, velocities, max_vel, max_acc);
}

void Robot::Impl::SendJointPosition(const std::vector<double>& positions,
                                    const std::vector<double>& velocities,
                                    const std::vector<double>& max_vel,
                                    const std::vector<double>& max_acc) {
  const char* op = "SendJointPosition";
  const auto admitted =
      Admit(*this, op, {Mode::NRT_JOINT_IMPEDANCE, Mode::NRT_JOINT_POSITION}, false);
  arguments::SendJointPosition(*this, positions, velocities, max_vel, max_acc);
  JointCommands& record = FreshJointCommands();
  Fill(record.position(), positions);
  Fill(record.velocity(), velocities);
  Fill(record.max_vel(), max_vel);
  // Acceleration and torque are not filled here, so those lists stay empty from
  // FreshJointCommands.
  Fill(record.max_acc(), max_acc);
  // A one-shot target: an unsent one must not pass for success.
  checks::Delivered(PublishJointCommands(record, admitted), op);
}

void Robot::StreamCartesianMotionForce(const std::array<double, 7>& pose,
                                       const std::array<double, 6>& wrench,
                                       const std::array<double, 6>& velocity,
                                       const std::array<double, 6>& acceleration) {
  const char* op = "StreamCartesianMotionForce";
  const auto admitted = Admit(*impl_, op, {Mode::RT_CARTESIAN_MOTION_FORCE}, true);
  // Needs no Impl: every Cartesian list has a fixed length, so there is no DoF size check.
  arguments::StreamCartesianMotionForce(pose, wrench, velocity, acceleration);
  CartesianCommands& record = FreshCartesianCommands();
  Fill(record.pose(), pose);
  Fill(record.wrench(), wrench);
  Fill(record.velocity(), velocity);
  Fill(record.acceleration(), acceleration);
  impl_->PublishCartesianCommands(record, admitted);
}

void Robot::SendCartesianMotionForce(const std::array<double, 7>& pose,
                                     const std::array<double, 6>& wrench,
                                     const std::array<double, 6>& velocity,
                                     double max_linear_vel, double max_angular_vel,
                                     double max_linear_acc, double max_angular_acc) {
  const char* op = "SendCartesianMotionForce";
  const auto admitted =
      Admit(*impl_, op, {Mode::NRT_CARTESIAN_MOTION_FORCE, Mode::NRT_SUPER_PRIMITIVE}, false);
  arguments::SendCartesianMotionForce(pose, wrench, velocity, max_linear_vel, max_angular_vel,
                                      max_linear_acc, max_angular_acc);
  CartesianCommands& record = FreshCartesianCommands();
  Fill(record.pose(), pose);
  Fill(record.wrench(), wrench);
  Fill(record.velocity(), velocity);
  // The four limits were checked as positive and within ±kWireMax, so each converts to a float in
  // range.
  record.max_linear_vel(static_cast<float>(max_linear_vel));
  record.max_angular_vel(static_cast<float>(max_angular_vel));
  record.max_linear_acc(static_cast<float>(max_linear_acc));
  record.max_angular_acc(static_cast<float>(max_angular_acc));
  checks::Delivered(impl_->PublishCartesianCommands(record, admitted), op);
}

// ---- argument checks ----

void arguments::StreamJointTorque(const Robot::Impl& arm, const std::vector<double>& torques) {
  const char* op = "StreamJointTorque";
  // Size comes before values, so a list of the wrong length is reported without its contents being
  // scanned.
  checks::DoFSize(arm, op, torques.size(), "torques");
  // This check keeps the float conversion in Fill in range.
  checks::ListFitsWire(op, torques, "torques");
}

void arguments::StreamJointPosition(const Robot::Impl& arm, const std::vector<double>& positions,
                                    const std::vector<double>& velocities,
                                    const std::vector<double>& accelerations) {
  const char* op = "StreamJointPosition";
  checks::DoFSize(arm, op, positions.size(), "positions");
  checks::DoFSize(arm, op, velocities.size(), "velocities");
  checks::DoFSize(arm, op, accelerations.size(), "accelerations");
  checks::ListFitsWire(op, positions, "positions");
  checks::ListFitsWire(op, velocities, "velocities");
  checks::ListFitsWire(op, accelerations, "accelerations");
}

void arguments::SendJointPosition(const Robot::Impl& arm, const std::vector<double>& positions,
                                  const std::vector<double>& velocities,
                                  const std::vector<double>& max_vel,
                                  const std::vector<double>& max_acc) {
  const char* op = "SendJointPosition";
  checks::DoFSize(arm, op, positions.size(), "positions");
  checks::DoFSize(arm, op, velocities.size(), "velocities");
  checks::DoFSize(arm, op, max_vel.size(), "max_vel");
  checks::DoFSize(arm, op, max_acc.size(), "max_acc");
  // Positivity of every limit is checked before any wire-range check, so a max_acc containing 0 is
  // reported even when a position is also out of range. Both lists share one message.
  for (const auto* limits : {&max_vel, &max_acc}) {
    for (double v : *limits) {
      if (!checks::Positive(v)) {
        checks::Fail<std::invalid_argument>(
            op, "Input parameters [max_vel] and [max_acc] must be greater than 0");
      }
    }
  }
  // A limit that passed Positive can still be too large for the wire, and that is caught here.
  checks::ListFitsWire(op, positions, "positions");
  checks::ListFitsWire(op, velocities, "velocities");
  checks::ListFitsWire(op, max_vel, "max_vel");
  checks::ListFitsWire(op, max_acc, "max_acc");
}

namespace {
// What both Cartesian commands send: a pose and the wrench and velocity at it.
void CartesianTarget(const char* op, const std::array<double, 7>& pose,
                     const std::array<double, 6>& wrench, const std::array<double, 6>& velocity) {
  checks::Pose(op, pose, "pose");
  checks::ListFitsWire(op, wrench, "wrench");
  checks::ListFitsWire(op, velocity, "velocity");
}
}  // namespace

void arguments::StreamCartesianMotionForce(const std::array<double, 7>& pose,
                                           const std::array<double, 6>& wrench,
                                           const std::array<double, 6>& velocity,
                                           const std::array<double, 6>& acceleration) {
  const char* op = "StreamCartesianMotionForce";
  CartesianTarget(op, pose, wrench, velocity);
  // Acceleration is streamed only, so it is checked here and not in CartesianTarget.
  checks::ListFitsWire(op, acceleration, "acceleration");
}

void arguments::SendCartesianMotionForce(const std::array<double, 7>& pose,
                                         const std::array<double, 6>& wrench,
                                         const std::array<double, 6>& velocity,
                                         double max_linear_vel, double max_angular_vel,
                                         double max_linear_acc, double max_angular_acc) {
  const char* op = "SendCartesianMotionForce";
  // Any of the four that fails Positive is refused with one combined message before the pose is
  // looked at; for example, max_angular_acc = 0 fails here.
  if (!checks::Positive(max_linear_vel) || !checks::Positive(max_angular_vel) ||
      !checks::Positive(max_linear_acc) || !checks::Positive(max_angular_acc)) {
    checks::Fail<std::invalid_argument>(
        op,
        "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc] "
        "must be greater than 0");
  }
  CartesianTarget(op, pose, wrench, velocity);
  const std::pair<double, const char*> limits[] = {{max_linear_vel, "max_linear_vel"},
                                                    {max_angular_vel, "max_angular_vel"},
                                                    {max_linear_acc, "max_linear_acc"},
                                                    {max_angular_acc, "max_angular_acc"}};
  for (const auto& [value, name] : limits) {
    // After the positivity check, only the upper bound kWireMax can still fail, and the name
    // passed tells which limit it was.
    checks::InRange(op, value, -checks::kWireMax, checks::kWireMax, name);
  }
}

}  // namespace orvane::zkt
