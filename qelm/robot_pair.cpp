/*
 * Drives two connected arms as one robot pair. Construction refuses bad arguments before any
 * connection is made, then connects both arms at once; the arms, and each arm's base translation
 * in the world, are set there and only read afterwards. Each operation's PairOp fixes its error
 * tag and which exception classes are rewrapped. Queries ask the arms one after the other.
 * Commands run either in turn (InTurn, InTurnChecked) or on both arms at once (RunBoth,
 * RunBothChecked). The Cartesian commands first turn world poses into each arm's base frame.
 */
#include "qelm/robot_pair.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <stdexcept>

#include "qelm/pair_tasks.h"
#include "qelm/robot_pair_impl.h"
#include "zkt/robot_arguments.h"
#include "zkt/robot_impl.h"

namespace orvane::qelm {

// Printed in the banner that Impl::Init logs before connecting.
const char* const kPairVersion = "v1.2";

namespace {

// Catch sets shared by many operations. They are tested most specific first. Under kLR an arm's
// std::invalid_argument matches kLogicError, since it derives from std::logic_error, and leaves as
// a tagged std::logic_error; under kILR it stays std::invalid_argument.
constexpr unsigned kLR = kLogicError | kRuntimeError;
constexpr unsigned kILR = kInvalidArgument | kLogicError | kRuntimeError;

// Each operation's tag name and catch set, written once.
const PairOp kConstruct{"orvane::qelm::RobotPair", kILR};
// With catch set 0 and no fixed text, RethrowForArm reaches its plain rethrow, so an arm's error
// leaves untagged and of its own class.
const PairOp kQuery{"orvane::qelm::RobotPair", 0};  // queries that rewrap nothing
const PairOp kPlanInfo{"orvane::qelm::RobotPair::plan_info", kLR};
// Only std::runtime_error is tagged here; a logic_error from plan_list leaves as the arm raised
// it.
const PairOp kPlanList{"orvane::qelm::RobotPair::plan_list", kRuntimeError};
const PairOp kEnable{"orvane::qelm::RobotPair::Enable", kLR};
const PairOp kBrake{"orvane::qelm::RobotPair::Brake", kLR};
const PairOp kLockExternalAxes{"orvane::qelm::RobotPair::LockExternalAxes", kRuntimeError};
const PairOp kSyncWithPositioner{"orvane::qelm::RobotPair::SyncWithPositioner", kRuntimeError};
const PairOp kSetBreakpointMode{"orvane::qelm::RobotPair::SetBreakpointMode", kLR};
const PairOp kStepBreakpoint{"orvane::qelm::RobotPair::StepBreakpoint", kLR};
const PairOp kSetVelocityScale{"orvane::qelm::RobotPair::SetVelocityScale", kILR};
const PairOp kStreamJointTorque{"orvane::qelm::RobotPair::StreamJointTorque", kILR};
const PairOp kStreamJointPosition{"orvane::qelm::RobotPair::StreamJointPosition", kILR};
const PairOp kStreamCartesianMotionForce{"orvane::qelm::RobotPair::StreamCartesianMotionForce",
                                         kLR};
const PairOp kClearFault{"orvane::qelm::RobotPair::ClearFault", kRuntimeError};
const PairOp kPrimitiveStates{"orvane::qelm::RobotPair::primitive_states", kRuntimeError};
const PairOp kGlobalVariables{"orvane::qelm::RobotPair::global_variables", kRuntimeError};
// Also the wrapping RefuseProgramTextLength uses for SetGlobalVariables. Without kLogicError, a
// std::logic_error that is neither length_error nor invalid_argument leaves unchanged.
const PairOp kSetGlobalVariables{"orvane::qelm::RobotPair::SetGlobalVariables",
                                 kLengthError | kInvalidArgument | kRuntimeError};
const PairOp kExecutePlan{"orvane::qelm::RobotPair::ExecutePlan", kILR};
const PairOp kPausePlan{"orvane::qelm::RobotPair::PausePlan", kLR};
// The fixed text makes every std::exception of an arm a std::runtime_error such as
// "[orvane::qelm::RobotPair::Stop](first) Failed to stop the robot". The arm's own message is
// dropped, and the catch set of 0 is never consulted.
const PairOp kPairStop{"orvane::qelm::RobotPair::Stop", 0, " Failed to stop the robot"};
const PairOp kStopPlan{"orvane::qelm::RobotPair::StopPlan", kLR};
// A refused parameter value stays std::invalid_argument, as in SetGlobalVariables.
const PairOp kExecutePrimitive{"orvane::qelm::RobotPair::ExecutePrimitive",
                               kLengthError | kInvalidArgument | kLogicError | kRuntimeError};
const PairOp kSwitchMode{"orvane::qelm::RobotPair::SwitchMode", kILR};
const PairOp kRunAutoRecovery{"orvane::qelm::RobotPair::RunAutoRecovery", kRuntimeError};
// An arm's std::runtime_error matches neither bit, so it leaves untagged.
const PairOp kSendJointPosition{"orvane::qelm::RobotPair::SendJointPosition",
                                kInvalidArgument | kLogicError};
const PairOp kSendCartesianMotionForce{"orvane::qelm::RobotPair::SendCartesianMotionForce",
                                       kInvalidArgument | kLogicError};
const PairOp kSetJointImpedance{"orvane::qelm::RobotPair::SetJointImpedance", kILR};
const PairOp kSetMaxContactTorque{"orvane::qelm::RobotPair::SetMaxContactTorque", kILR};
const PairOp kSetJointInertiaScale{"orvane::qelm::RobotPair::SetJointInertiaScale", kILR};
const PairOp kSetNullSpacePosture{"orvane::qelm::RobotPair::SetNullSpacePosture", kILR};
const PairOp kSetNullSpaceObjectives{"orvane::qelm::RobotPair::SetNullSpaceObjectives", kILR};
const PairOp kSetCartesianImpedance{"orvane::qelm::RobotPair::SetCartesianImpedance", kILR};
const PairOp kSetMaxContactWrench{"orvane::qelm::RobotPair::SetMaxContactWrench", kILR};
const PairOp kSetForceControlAxis{"orvane::qelm::RobotPair::SetForceControlAxis", kILR};
const PairOp kSetForceControlFrame{"orvane::qelm::RobotPair::SetForceControlFrame", kLR};
const PairOp kSetPassiveForceControl{"orvane::qelm::RobotPair::SetPassiveForceControl", kLR};
// A std::logic_error that is not std::invalid_argument leaves unchanged; invalid_argument and
// runtime_error are tagged.
const PairOp kSetDigitalOutputs{"orvane::qelm::RobotPair::SetDigitalOutputs",
                                kInvalidArgument | kRuntimeError};

// Two clients of one arm would take each other's replies; a base that is not
// finite makes every world pose meaningless.
void CheckArguments(const RobotPair::PerArm<std::string>& robots_sn,
                    const RobotPair::PerArm<RobotPair::Translation>& translations_in_world) {
  // The trailing blank follows the same form as the arms' texts, where a blank comes between the
  // tag and the message.
  const std::string tag = std::string("[") + kConstruct.name + "] ";
  // Both bases are scanned, the first one first. Any NaN or infinity, in any of the three
  // components, refuses the construction before anything connects.
  for (const auto* base : {&translations_in_world.first, &translations_in_world.second}) {
    for (double v : *base) {
      if (!std::isfinite(v)) {
        throw std::invalid_argument(
            tag + "Input parameter [translations_in_world] contains value outside the valid range");
      }
    }
  }
  // The serials are compared after normalising, so two spellings that normalise alike are refused.
  // The message names the normalised form.
  const std::string serial = zkt::NormalisedSerialNumber(robots_sn.first);
  if (serial == zkt::NormalisedSerialNumber(robots_sn.second)) {
    throw std::invalid_argument(tag + "Input parameter [robots_sn] names the robot [" + serial +
                                "] twice");
  }
}

}  // namespace

// Runs also when Impl::Init throws inside the RobotPair constructor, because impl_ is already a
// constructed member by then. A failed connect therefore still logs the exit line and releases
// whichever arm did connect. The second arm is released before the first.
RobotPair::Impl::~Impl() {
  spdlog::info(">>>>> Orvane QELM exited <<<<<");
  robots_.second.reset();
  robots_.first.reset();
}

// Both arms connect concurrently under kConstruct. The first arm's failure is the one reported,
// and only after the second connect has ended.
void RobotPair::Impl::Init(const PerArm<std::string>& robots_sn,
                           const PerArm<Translation>& translations_in_world,
                           const std::vector<std::string>& network_interface_whitelist) {
  spdlog::info("| | | | | | | | | |  Orvane QELM {}  | | | | | | | | | |", kPairVersion);
  spdlog::info("[orvane::qelm::RobotPair] Connecting to robot pair [{}]-[{}] ...", robots_sn.first,
               robots_sn.second);
  // Each task writes only its own half; the joins order that before anything
  // below. On failure the destructor releases whatever connected.
  RunBoth(kConstruct, [&](Which w) {
    // Each task assigns only its own shared_ptr, from its own thread.
    Its(robots_, w) = std::make_shared<zkt::Robot>(Its(robots_sn, w), network_interface_whitelist,
                                                   /*verbose=*/false, /*lite=*/false);
  });
  // Stored only after both arms are connected; ToBaseFrames reads it for every Cartesian command.
  translations_in_world_ = translations_in_world;
}

// Dereferences without a check. Once construction has returned, both pointers are set.
zkt::Robot& RobotPair::Impl::robot(Which which) const {
  return *Its(robots_, which);
}

// The arm's implementation view, which the zkt::arguments checks take when they need that arm's
// own data.
const zkt::Robot::Impl& RobotPair::Impl::arm(Which which) const {
  return zkt::Robot::Impl::Of(robot(which));
}

// Picks the operation and parameter names from `op`. Whatever ProgramTextTooLong throws is
// rewrapped with that operation's tag for arm `which`. For example, with kSetGlobalVariables and
// the first arm, a std::length_error stays a length_error, tagged
// "[orvane::qelm::RobotPair::SetGlobalVariables](first)".
void RefuseProgramTextLength(ProgramTextOp op, Which which, std::size_t least_length) {
  const bool assignment = op == ProgramTextOp::kSetGlobalVariables;
  try {
    zkt::arguments::ProgramTextTooLong(assignment ? "SetGlobalVariables" : "ExecutePrimitive",
                                       assignment ? "global_vars" : "input_params",
                                       least_length);
  } catch (...) {
    RethrowForArm(assignment ? kSetGlobalVariables : kExecutePrimitive, which,
                  std::current_exception());
  }
}

// Each arm's pose is taken against that arm's own base translation.
RobotPair::PerArm<std::array<double, 7>> RobotPair::Impl::ToBaseFrames(
    const PerArm<std::array<double, 7>>& world_poses) const {
  return {ToBaseFrame(world_poses.first, translations_in_world_.first),
          ToBaseFrame(world_poses.second, translations_in_world_.second)};
}

std::array<double, 7> ToBaseFrame(const std::array<double, 7>& world_pose,
                                  const RobotPair::Translation& base_in_world) {
  std::array<double, 7> pose = world_pose;
  for (int i = 0; i < 3; ++i) pose[i] -= base_in_world[i];
  return pose;
}

// The order matters: arguments are checked first, so a refused pair connects nothing. impl_ exists
// before Init, so a failed connect is cleaned up by the Impl destructor.
RobotPair::RobotPair(const PerArm<std::string>& robots_sn,
                     const PerArm<Translation>& translations_in_world,
                     const std::vector<std::string>& network_interface_whitelist) {
  CheckArguments(robots_sn, translations_in_world);
  impl_ = std::make_unique<Impl>();
  impl_->Init(robots_sn, translations_in_world, network_interface_whitelist);
}

RobotPair::~RobotPair() = default;

// Returns copies of the shared pointers, so a caller may keep either arm alive beyond the pair.
RobotPair::PerArm<std::shared_ptr<zkt::Robot>> RobotPair::instances() const {
  return impl_->robots_;
}

// ---- state queries ----------------------------------------------------------------
// The second arm is not asked when the first arm's answer decides.

bool RobotPair::connected() const {
  return impl_->robots_.first->connected() && impl_->robots_.second->connected();
}
bool RobotPair::stopped() const {
  return impl_->robots_.first->stopped() && impl_->robots_.second->stopped();
}
bool RobotPair::operational() const {
  return impl_->robots_.first->operational() && impl_->robots_.second->operational();
}
// busy and fault hold when either arm reports them, whereas connected, stopped and operational
// need both arms. which_busy and which_fault give the per-arm answers.
bool RobotPair::busy() const {
  return impl_->robots_.first->busy() || impl_->robots_.second->busy();
}
bool RobotPair::fault() const {
  return impl_->robots_.first->fault() || impl_->robots_.second->fault();
}

namespace {

// Per-arm answers, the first arm asked first; nothing is rewrapped.
template <class R>
RobotPair::PerArm<R> AskBoth(const RobotPair::Impl& impl, R (zkt::Robot::*query)() const) {
  // Calls the given const member of each arm through BothInTurn with kQuery. Either both answers
  // come back, or the first failing arm's error leaves unchanged.
  return BothInTurn(kQuery, [&](Which w) { return (impl.robot(w).*query)(); });
}

}  // namespace

RobotPair::PerArm<bool> RobotPair::which_busy() const { return AskBoth(*impl_, &zkt::Robot::busy); }
RobotPair::PerArm<bool> RobotPair::which_fault() const { return AskBoth(*impl_, &zkt::Robot::fault); }
RobotPair::PerArm<bool> RobotPair::reduced() const { return AskBoth(*impl_, &zkt::Robot::reduced); }
RobotPair::PerArm<bool> RobotPair::recovery() const { return AskBoth(*impl_, &zkt::Robot::recovery); }
RobotPair::PerArm<bool> RobotPair::estop_released() const {
  return AskBoth(*impl_, &zkt::Robot::estop_released);
}
RobotPair::PerArm<bool> RobotPair::enabling_button_pressed() const {
  return AskBoth(*impl_, &zkt::Robot::enabling_button_pressed);
}
RobotPair::PerArm<zkt::Mode> RobotPair::mode() const { return AskBoth(*impl_, &zkt::Robot::mode); }
RobotPair::PerArm<zkt::OperationalStatus> RobotPair::operational_status() const {
  return AskBoth(*impl_, &zkt::Robot::operational_status);
}
RobotPair::PerArm<std::array<bool, 18>> RobotPair::digital_inputs() const {
  return AskBoth(*impl_, &zkt::Robot::digital_inputs);
}
RobotPair::PerArm<std::vector<zkt::RobotEvent>> RobotPair::event_log() const {
  return AskBoth(*impl_, &zkt::Robot::event_log);
}
RobotPair::PerArm<zkt::RobotInfo> RobotPair::info() const { return AskBoth(*impl_, &zkt::Robot::info); }
RobotPair::PerArm<zkt::RobotStates> RobotPair::states() const { return AskBoth(*impl_, &zkt::Robot::states); }

// Unlike the plain queries, errors here are tagged, and invalid_argument comes out as
// std::logic_error.
RobotPair::PerArm<zkt::PlanInfo> RobotPair::plan_info() const {
  return BothInTurn(kPlanInfo, [&](Which w) { return impl_->robot(w).plan_info(); });
}
RobotPair::PerArm<std::vector<std::string>> RobotPair::plan_list() const {
  return BothInTurn(kPlanList, [&](Which w) { return impl_->robot(w).plan_list(); });
}

// ---- commands, one arm after the other --------------------------------------------

void RobotPair::Enable() {
  // In turn: when the first arm fails, the second is not enabled. When the second fails, the first
  // stays enabled, because nothing is taken back.
  InTurn(kEnable, [&](Which w) { impl_->robot(w).Enable(); });
}
// The same `engage` value goes to both arms.
void RobotPair::Brake(bool engage) {
  InTurn(kBrake, [&](Which w) { impl_->robot(w).Brake(engage); });
}
void RobotPair::LockExternalAxes(PerArm<bool> lock) {
  InTurn(kLockExternalAxes, [&](Which w) { impl_->robot(w).LockExternalAxes(Its(lock, w)); });
}
void RobotPair::SyncWithPositioner(PerArm<bool> sync) {
  InTurn(kSyncWithPositioner,
         [&](Which w) { impl_->robot(w).SyncWithPositioner(Its(sync, w)); });
}
void RobotPair::SetBreakpointMode(PerArm<bool> is_breakpoint_mode) {
  InTurn(kSetBreakpointMode,
         [&](Which w) { impl_->robot(w).SetBreakpointMode(Its(is_breakpoint_mode, w)); });
}
// Only the selected arms are stepped, the first one first.
void RobotPair::StepBreakpoint(PerArm<bool> selected) {
  InTurn(kStepBreakpoint, [&](Which w) { impl_->robot(w).StepBreakpoint(); }, selected);
}
void RobotPair::SetVelocityScale(PerArm<unsigned int> velocity_scale) {
  // Both scales are checked before either arm is set, so a value refused for the second arm leaves
  // the first arm's scale as it was.
  InTurnChecked(
      kSetVelocityScale, [&](Which w) { zkt::arguments::SetVelocityScale(Its(velocity_scale, w)); },
      [&](Which w) { impl_->robot(w).SetVelocityScale(Its(velocity_scale, w)); });
}
void RobotPair::StreamJointTorque(const PerArm<std::vector<double>>& torques,
                                  PerArm<bool> enable_gravity_comp,
                                  PerArm<bool> enable_soft_limits) {
  // Streamed in turn in the caller's thread. The check reads each arm's own data through arm(w).
  InTurnChecked(
      kStreamJointTorque,
      [&](Which w) { zkt::arguments::StreamJointTorque(impl_->arm(w), Its(torques, w)); },
      [&](Which w) {
        impl_->robot(w).StreamJointTorque(Its(torques, w), Its(enable_gravity_comp, w),
                                          Its(enable_soft_limits, w));
      });
}
void RobotPair::StreamJointPosition(const PerArm<std::vector<double>>& positions,
                                    const PerArm<std::vector<double>>& velocities,
                                    const PerArm<std::vector<double>>& accelerations) {
  InTurnChecked(
      kStreamJointPosition,
      [&](Which w) {
        zkt::arguments::StreamJointPosition(impl_->arm(w), Its(positions, w), Its(velocities, w),
                                            Its(accelerations, w));
      },
      [&](Which w) {
        impl_->robot(w).StreamJointPosition(Its(positions, w), Its(velocities, w),
                                            Its(accelerations, w));
      });
}
void RobotPair::StreamCartesianMotionForce(const PerArm<std::array<double, 7>>& poses,
                                           const PerArm<std::array<double, 6>>& wrenches,
                                           const PerArm<std::array<double, 6>>& velocities,
                                           const PerArm<std::array<double, 6>>& accelerations) {
  // Converted once, before the checks, so the check and the command see the same base-frame pose.
  const PerArm<std::array<double, 7>> in_base = impl_->ToBaseFrames(poses);
  InTurnChecked(
      kStreamCartesianMotionForce,
      [&](Which w) {
        zkt::arguments::StreamCartesianMotionForce(Its(in_base, w), Its(wrenches, w),
                                                   Its(velocities, w), Its(accelerations, w));
      },
      [&](Which w) {
        impl_->robot(w).StreamCartesianMotionForce(Its(in_base, w), Its(wrenches, w),
                                                   Its(velocities, w), Its(accelerations, w));
      });
}

// ---- commands, both arms at once ------------------------------------------------------

RobotPair::PerArm<bool> RobotPair::ClearFault(unsigned int timeout_sec) {
  // Both arms clear their faults at once. Each bool is that arm's own result; if the first arm
  // throws, the second arm's result is discarded once its task has ended.
  return RunBoth(kClearFault, [&](Which w) { return impl_->robot(w).ClearFault(timeout_sec); });
}
// Concurrent even though it is a query; only std::runtime_error is tagged.
RobotPair::PerArm<RobotPair::ValueMap> RobotPair::primitive_states() const {
  return RunBoth(kPrimitiveStates, [&](Which w) { return impl_->robot(w).primitive_states(); });
}
RobotPair::PerArm<RobotPair::ValueMap> RobotPair::global_variables() const {
  return RunBoth(kGlobalVariables, [&](Which w) { return impl_->robot(w).global_variables(); });
}
void RobotPair::SetGlobalVariables(const PerArm<ValueMap>& global_vars) {
  // Three stages: both maps are checked for content, then each arm is asked whether its variables
  // exist, and only then are both set at once. A map refused in an earlier stage means no arm is
  // asked anything in the later stages.
  RunBothChecked(
      kSetGlobalVariables,
      [&](Which w) { zkt::arguments::SetGlobalVariables(Its(global_vars, w)); },
      [&](Which w) { zkt::arguments::GlobalVariablesExist(impl_->arm(w), Its(global_vars, w)); },
      [&](Which w) { impl_->robot(w).SetGlobalVariables(Its(global_vars, w)); });
}
// This check takes the arm's view, so an index is checked against that arm's own data before
// either arm starts.
void RobotPair::ExecutePlan(PerArm<unsigned int> indices, bool continue_exec,
                            bool block_until_started) {
  RunBothChecked(
      kExecutePlan, [&](Which w) { zkt::arguments::ExecutePlan(impl_->arm(w), Its(indices, w)); },
      [&](Which w) {
        impl_->robot(w).ExecutePlan(Its(indices, w), continue_exec, block_until_started);
      });
}
// A name is first checked for what it is, and only then looked up in each arm's data. Both arms
// then start their plans at once.
void RobotPair::ExecutePlan(const PerArm<std::string>& names, bool continue_exec,
                            bool block_until_started) {
  RunBothChecked(
      kExecutePlan, [&](Which w) { zkt::arguments::ExecutePlan(Its(names, w)); },
      [&](Which w) { zkt::arguments::ExecutePlanListed(impl_->arm(w), Its(names, w)); },
      [&](Which w) {
        impl_->robot(w).ExecutePlan(Its(names, w), continue_exec, block_until_started);
      });
}
// No check stage: both arms get their pause value at once.
void RobotPair::PausePlan(PerArm<bool> pause) {
  RunBoth(kPausePlan, [&](Which w) { impl_->robot(w).PausePlan(Its(pause, w)); });
}
// Only the selected arms are stopped, concurrently; the no-argument form selects both.
void RobotPair::StopPlan(PerArm<bool> selected) {
  RunBoth(kStopPlan, [&](Which w) { impl_->robot(w).StopPlan(); }, selected);
}
void RobotPair::StopPlan() { StopPlan({true, true}); }
// The check does not ask the arms. A refused parameter value keeps its class, as
// kExecutePrimitive's catch set allows.
void RobotPair::ExecutePrimitive(const PerArm<std::string>& primitive_names,
                                 const PerArm<ValueMap>& input_params, bool block_until_started) {
  RunBothChecked(
      kExecutePrimitive,
      [&](Which w) {
        zkt::arguments::ExecutePrimitive(Its(primitive_names, w), Its(input_params, w));
      },
      [&](Which w) {
        impl_->robot(w).ExecutePrimitive(Its(primitive_names, w), Its(input_params, w),
                                         block_until_started);
      });
}
void RobotPair::SwitchMode(const PerArm<zkt::Mode>& modes) {
  RunBothChecked(
      kSwitchMode, [&](Which w) { zkt::arguments::SwitchMode(impl_->arm(w), Its(modes, w)); },
      [&](Which w) { impl_->robot(w).SwitchMode(Its(modes, w)); });
}
// The same mode for both arms, through the per-arm form and its checks.
void RobotPair::SwitchMode(zkt::Mode mode) { SwitchMode({mode, mode}); }
// IDLE through SwitchMode, which waits for stand-still first.
void RobotPair::Stop(PerArm<bool> selected) {
  // Both selected arms switch at once. Any std::exception becomes the fixed stop error for that
  // arm.
  RunBoth(kPairStop, [&](Which w) { impl_->robot(w).SwitchMode(zkt::Mode::IDLE); }, selected);
}
// Stops one arm in the caller's thread under kPairStop. The decision time and the give-up test go
// to the arm's implementation unchanged; any std::exception leaves as the fixed stop error tagged
// for `which`.
void RobotPair::Impl::StopArm(Which which, std::chrono::steady_clock::time_point decided_on,
                              const std::function<bool()>& give_up) const {
  Guarded(kPairStop, which,
          [&] { zkt::Robot::Impl::Of(robot(which)).StopUnlessOvertaken(decided_on, give_up); });
}
void RobotPair::Stop() { Stop({true, true}); }
// No check stage: both arms run their recovery at once.
void RobotPair::RunAutoRecovery() {
  RunBoth(kRunAutoRecovery, [&](Which w) { impl_->robot(w).RunAutoRecovery(); });
}
// Errors are tagged only when they are invalid_argument or logic_error; an arm's
// std::runtime_error leaves unchanged.
void RobotPair::SendJointPosition(const PerArm<std::vector<double>>& positions,
                                  const PerArm<std::vector<double>>& velocities,
                                  const PerArm<std::vector<double>>& max_vel,
                                  const PerArm<std::vector<double>>& max_acc) {
  RunBothChecked(
      kSendJointPosition,
      [&](Which w) {
        zkt::arguments::SendJointPosition(impl_->arm(w), Its(positions, w), Its(velocities, w),
                                          Its(max_vel, w), Its(max_acc, w));
      },
      [&](Which w) {
        impl_->robot(w).SendJointPosition(Its(positions, w), Its(velocities, w), Its(max_vel, w),
                                          Its(max_acc, w));
      });
}
void RobotPair::SendCartesianMotionForce(const PerArm<std::array<double, 7>>& poses,
                                         const PerArm<std::array<double, 6>>& wrenches,
                                         const PerArm<std::array<double, 6>>& velocities,
                                         PerArm<double> max_linear_vel,
                                         PerArm<double> max_angular_vel,
                                         PerArm<double> max_linear_acc,
                                         PerArm<double> max_angular_acc) {
  // As in StreamCartesianMotionForce, but the checks are followed by a concurrent send instead of
  // sends in turn.
  const PerArm<std::array<double, 7>> in_base = impl_->ToBaseFrames(poses);
  RunBothChecked(
      kSendCartesianMotionForce,
      [&](Which w) {
        zkt::arguments::SendCartesianMotionForce(Its(in_base, w), Its(wrenches, w),
                                                 Its(velocities, w), Its(max_linear_vel, w),
                                                 Its(max_angular_vel, w), Its(max_linear_acc, w),
                                                 Its(max_angular_acc, w));
      },
      [&](Which w) {
        impl_->robot(w).SendCartesianMotionForce(Its(in_base, w), Its(wrenches, w),
                                                 Its(velocities, w), Its(max_linear_vel, w),
                                                 Its(max_angular_vel, w), Its(max_linear_acc, w),
                                                 Its(max_angular_acc, w));
      });
}
// Both gain vectors are checked against each arm's own data before either arm is set.
void RobotPair::SetJointImpedance(const PerArm<std::vector<double>>& K_q,
                                  const PerArm<std::vector<double>>& Z_q) {
  RunBothChecked(
      kSetJointImpedance,
      [&](Which w) { zkt::arguments::SetJointImpedance(impl_->arm(w), Its(K_q, w), Its(Z_q, w)); },
      [&](Which w) { impl_->robot(w).SetJointImpedance(Its(K_q, w), Its(Z_q, w)); });
}
void RobotPair::SetMaxContactTorque(const PerArm<std::vector<double>>& max_torques) {
  RunBothChecked(
      kSetMaxContactTorque,
      [&](Which w) { zkt::arguments::SetMaxContactTorque(impl_->arm(w), Its(max_torques, w)); },
      [&](Which w) { impl_->robot(w).SetMaxContactTorque(Its(max_torques, w)); });
}
void RobotPair::SetJointInertiaScale(const PerArm<std::vector<double>>& inertia_scales) {
  RunBothChecked(
      kSetJointInertiaScale,
      [&](Which w) { zkt::arguments::SetJointInertiaScale(impl_->arm(w), Its(inertia_scales, w)); },
      [&](Which w) { impl_->robot(w).SetJointInertiaScale(Its(inertia_scales, w)); });
}
void RobotPair::SetNullSpacePosture(const PerArm<std::vector<double>>& ref_positions) {
  RunBothChecked(
      kSetNullSpacePosture,
      [&](Which w) { zkt::arguments::SetNullSpacePosture(impl_->arm(w), Its(ref_positions, w)); },
      [&](Which w) { impl_->robot(w).SetNullSpacePosture(Its(ref_positions, w)); });
}
void RobotPair::SetNullSpaceObjectives(PerArm<double> linear_manipulability,
                                       PerArm<double> angular_manipulability,
                                       PerArm<double> ref_positions_tracking) {
  RunBothChecked(
      kSetNullSpaceObjectives,
      [&](Which w) {
        zkt::arguments::SetNullSpaceObjectives(impl_->arm(w), Its(linear_manipulability, w),
                                               Its(angular_manipulability, w),
                                               Its(ref_positions_tracking, w));
      },
      [&](Which w) {
        impl_->robot(w).SetNullSpaceObjectives(Its(linear_manipulability, w),
                                               Its(angular_manipulability, w),
                                               Its(ref_positions_tracking, w));
      });
}
void RobotPair::SetCartesianImpedance(const PerArm<std::array<double, 6>>& K_x,
                                      const PerArm<std::array<double, 6>>& Z_x) {
  RunBothChecked(
      kSetCartesianImpedance,
      [&](Which w) {
        zkt::arguments::SetCartesianImpedance(impl_->arm(w), Its(K_x, w), Its(Z_x, w));
      },
      [&](Which w) { impl_->robot(w).SetCartesianImpedance(Its(K_x, w), Its(Z_x, w)); });
}
void RobotPair::SetMaxContactWrench(const PerArm<std::array<double, 6>>& max_wrench) {
  RunBothChecked(
      kSetMaxContactWrench,
      [&](Which w) { zkt::arguments::SetMaxContactWrench(impl_->arm(w), Its(max_wrench, w)); },
      [&](Which w) { impl_->robot(w).SetMaxContactWrench(Its(max_wrench, w)); });
}
// The enabled axes and the linear velocity limits are checked together for each arm before either
// arm is set.
void RobotPair::SetForceControlAxis(const PerArm<std::array<bool, 6>>& enabled_axes,
                                    const PerArm<std::array<double, 3>>& max_linear_vel) {
  RunBothChecked(
      kSetForceControlAxis,
      [&](Which w) {
        zkt::arguments::SetForceControlAxis(impl_->arm(w), Its(enabled_axes, w),
                                            Its(max_linear_vel, w));
      },
      [&](Which w) {
        impl_->robot(w).SetForceControlAxis(Its(enabled_axes, w), Its(max_linear_vel, w));
      });
}
// T_in_root goes to the arm as given; no base translation is applied to it.
void RobotPair::SetForceControlFrame(PerArm<zkt::CoordType> root_coord,
                                     const PerArm<std::array<double, 7>>& T_in_root) {
  RunBothChecked(
      kSetForceControlFrame,
      [&](Which w) {
        zkt::arguments::SetForceControlFrame(impl_->arm(w), Its(root_coord, w), Its(T_in_root, w));
      },
      [&](Which w) {
        impl_->robot(w).SetForceControlFrame(Its(root_coord, w), Its(T_in_root, w));
      });
}
// No check stage: both arms get their value at once.
void RobotPair::SetPassiveForceControl(PerArm<bool> is_enabled) {
  RunBoth(kSetPassiveForceControl,
          [&](Which w) { impl_->robot(w).SetPassiveForceControl(Its(is_enabled, w)); });
}
// Each map is checked against its own arm's data before either arm's outputs change.
void RobotPair::SetDigitalOutputs(const PerArm<std::map<unsigned int, bool>>& digital_outputs) {
  RunBothChecked(
      kSetDigitalOutputs,
      [&](Which w) { zkt::arguments::SetDigitalOutputs(impl_->arm(w), Its(digital_outputs, w)); },
      [&](Which w) { impl_->robot(w).SetDigitalOutputs(Its(digital_outputs, w)); });
}

}  // namespace orvane::qelm
