// Simulated arm: identity and robot information, control modes, enabling,
// fault clearing and automatic recovery.
#include "sim/sim_arm_impl.h"

#include <algorithm>

namespace orvane::sim {

namespace {

constexpr int16_t kBoardRecovery = 9;
constexpr int16_t kBoardNormal = 12;
constexpr int16_t kBoardNotEnabled = 72;
constexpr uint16_t kSystemStoppedExternalAuto = 4;
constexpr uint16_t kSystemFaultExternalAuto = 15;
constexpr int32_t kModeIdle = 1;
constexpr int32_t kModeAutoRecovery = 12;
constexpr std::size_t kEstopInput = 7;

// States 13 through 15 count as faults, so the state RaiseFault sets (15) is one that clearing can
// end.
bool IsFaultState(uint16_t s) { return s >= 13 && s <= 15; }

float Seconds(std::chrono::milliseconds t) { return std::chrono::duration<float>(t).count(); }

// One limit block of procedure 6: as configured, else the arm's own.
void AppendLimits(std::vector<float>& out, const std::vector<float>& configured,
                  const std::vector<float>& kept) {
  // An empty configured block means none was given, and the arm's own limits fill that block
  // instead.
  const auto& block = configured.empty() ? kept : configured;
  out.insert(out.end(), block.begin(), block.end());
}

}  // namespace

void Arm::Impl::InstallModes() {
  auto& op = op_.defaults;
  // Enabling fails while emergency-stop input 7 is set; otherwise it only moves the board from
  // not-enabled to normal, leaving any other safety state as it is.
  op[procedure::kEnable] = [this](const OpRequest&, OpReply& r) {  // enable
    std::lock_guard<std::mutex> lock(mu_);
    if (safety_inputs_[kEstopInput]) {
      r.success(false);
      return;
    }
    if (safety_state_ == kBoardNotEnabled) safety_state_ = kBoardNormal;
  };
  op[procedure::kClearFault] = [this](const OpRequest&, OpReply&) {  // clear faults
    std::lock_guard<std::mutex> lock(mu_);
    // With no clear time set, the request still succeeds but the system state stays in fault.
    if (!fault_clear_time_) return;  // the fault stays
    // A positive time starts a countdown that StepModes finishes, and a repeated request restarts
    // it; a zero time clears at once, and only from a fault state.
    if (fault_clear_time_->count() > 0) {
      fault_clear_left_ = Seconds(*fault_clear_time_);
    } else if (IsFaultState(system_state_)) {
      system_state_ = kSystemStoppedExternalAuto;
    }
  };
  op[procedure::kServerVersion] = [this](const OpRequest&, OpReply& r) { r.string_container({options_.version}); };
  op[procedure::kRobotInfo] = [this](const OpRequest&, OpReply& r) {  // robot information
    const std::size_t n = dof();
    r.string_container({options_.version});
    // The ints are: external axes, arm joints, all joints, and 1 if there are external axes. The
    // four float blocks follow in the order upper position, lower position, velocity and torque
    // limits.
    r.int_container({static_cast<int32_t>(options_.external_axes),
                     static_cast<int32_t>(options_.joint_count), static_cast<int32_t>(n),
                     options_.external_axes > 0 ? 1 : 0});
    auto& f = r.float_container();
    AppendLimits(f, options_.q_max, q_max_);
    AppendLimits(f, options_.q_min, q_min_);
    AppendLimits(f, options_.dq_max, dq_max_);
    AppendLimits(f, options_.tau_max, tau_max_);
  };
  op[procedure::kSwitchCtrlMode] = [this](const OpRequest& q, OpReply& r) {  // control mode
    std::lock_guard<std::mutex> lock(mu_);
    // Exactly one int argument is needed; any other count reads as -1 and fails. Modes 0 to 12 are
    // accepted, and auto recovery only while the board is in recovery.
    const bool one = q.int_args().size() == 1;
    const int32_t mode = one ? q.int_args()[0] : -1;
    if (mode < 0 || mode > kModeAutoRecovery ||
        (mode == kModeAutoRecovery && safety_state_ != kBoardRecovery)) {
      r.success(false);
      return;
    }
    ctrl_mode_ = static_cast<uint16_t>(mode);
    // Every accepted switch stops the program and cancels any ramp to rest already under way.
    program_running_ = false;
    idle_stop_left_.reset();
    // IDLE with no stop time leaves the targets, IDLE with a positive time ramps down in
    // StepModes, and IDLE with a zero time or any other mode holds at once.
    if (mode == kModeIdle && !idle_stop_time_) return;  // the joints go on
    if (mode == kModeIdle && idle_stop_time_->count() > 0) {
      idle_stop_total_ = Seconds(*idle_stop_time_);
      idle_stop_left_ = idle_stop_total_;
      return;
    }
    HoldJoints();  // a mode switch ends any move
  };
}

float Arm::Impl::StepModes(float dt) {
  if (fault_clear_left_ && (*fault_clear_left_ -= dt) <= 0) {
    fault_clear_left_.reset();
    if (IsFaultState(system_state_)) system_state_ = kSystemStoppedExternalAuto;
  }
  // This returns the speed factor: 1 with no ramp, else the share of the ramp left. For example,
  // with a total of 0.5 s and 0.3 s left it returns 0.6; at the end it holds the joints and
  // returns 0.
  if (!idle_stop_left_) return 1.0f;
  if ((*idle_stop_left_ -= dt) <= 0) {
    idle_stop_left_.reset();
    HoldJoints();
    return 0.0f;
  }
  return *idle_stop_left_ / idle_stop_total_;
}

void Arm::Impl::RaiseFault() {
  system_state_ = kSystemFaultExternalAuto;
  HoldJoints();
}

// ---------------------------------------------------------------------------
// Arm

void Arm::SetIdleStopTime(std::optional<std::chrono::milliseconds> time) {
  // nullopt lets an IDLE switch keep the joints moving.
  ORV_SIM_LOCKED;
  impl_->idle_stop_time_ = time;
}

void Arm::SetFaultClearTime(std::optional<std::chrono::milliseconds> time) {
  ORV_SIM_LOCKED;
  impl_->fault_clear_time_ = time;
}

}  // namespace orvane::sim
