// Simulated arm: plans, primitives, global variables and the velocity scale.
#include <algorithm>
#include <map>
#include <string>

#include "sim/program_text.h"
#include "sim/sim_arm_impl.h"

namespace orvane::sim {

using detail::OneFlag;

// Callers hold mu_. With no delay set, a start is accepted but never runs. A zero delay starts it
// at once. Otherwise it records when to start and the control mode at this call, which ProgramTick
// checks later.
void Arm::Impl::StartProgram() {
  if (!program_start_delay_) return;  // accepted, but never runs
  if (program_start_delay_->count() == 0) {
    program_running_ = true;
    return;
  }
  program_start_at_ = Clock::now() + *program_start_delay_;
  program_start_mode_ = ctrl_mode_;
}

// Fires once: the pending start is cleared either way. For example, with a 200 ms delay, a tick at
// 150 ms returns early, and one at 210 ms starts the program if the mode is unchanged.
void Arm::Impl::ProgramTick(Clock::time_point now) {
  if (!program_start_at_ || now < *program_start_at_) return;
  // A mode switch in between ends the program before it started.
  if (ctrl_mode_ == program_start_mode_) program_running_ = true;
  program_start_at_.reset();
}

void Arm::Impl::InstallPrograms() {
  auto& op = op_.defaults;
  // Leaves the reply untouched.
  auto ok = [](const OpRequest&, OpReply&) {};

  op[procedure::kGlobalVariables] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, value] : globals_) r.string_container().push_back(name + " = " + value);
  };
  // All or nothing: if the text does not parse, or any name is not already a global, nothing is
  // stored. New names can only come from SetGlobalVariable.
  op[procedure::kSetGlobalVariables] = [this](const OpRequest& q, OpReply& r) {  // "a = 1, b = 2 3"
    const auto entries = program_text::SplitAssignments(LongString(q));
    std::lock_guard<std::mutex> lock(mu_);
    const bool known = entries && std::all_of(entries->begin(), entries->end(), [&](const auto& e) {
                         return globals_.count(e.first) > 0;
                       });
    if (!known) {
      r.success(false);
      return;
    }
    for (const auto& [name, value] : *entries) globals_[name] = program_text::StoredValue(value);
  };
  op[procedure::kVelocityScale] = [this](const OpRequest& q, OpReply& r) {
    // Takes exactly one integer, from 0 to 100 inclusive.
    if (q.int_args().size() != 1 || q.int_args()[0] < 0 || q.int_args()[0] > 100) {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    velocity_scale_ = q.int_args()[0];
  };
  op[procedure::kExecutePrimitive] = [this](const OpRequest& q, OpReply& r) {  // primitive "Name(...)"
    auto primitive = program_text::SplitPrimitive(LongString(q));
    if (!primitive) {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces the last primitive before the start, whether or not the program ever runs under the
    // current delay setting.
    primitive_ = std::move(*primitive);
    StartProgram();
  };
  op[procedure::kExecutePlan] = [this](const OpRequest& q, OpReply& r) {
    const std::string name = LongString(q);
    std::lock_guard<std::mutex> lock(mu_);
    // Needs exactly one flag, and the name must be among the plans set with SetPlans.
    if (!OneFlag(q) || std::find(plans_.begin(), plans_.end(), name) == plans_.end()) {
      r.success(false);
      return;
    }
    StartProgram();
  };
  op[procedure::kPlanList] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    r.string_container(plans_);
  };
  op[procedure::kPausePlan] = ok;  // pause
  op[procedure::kResumePlan] = ok;  // resume
  op[procedure::kStopPlan] = [this](const OpRequest&, OpReply&) {
    std::lock_guard<std::mutex> lock(mu_);
    program_running_ = false;
    // Clearing the pending start too keeps a delayed start from firing after the stop.
    program_start_at_.reset();
  };
  op[procedure::kBreakpointMode] = detail::RequireFlag;  // breakpoint mode
  op[procedure::kStepBreakpoint] = ok;    // step
}

// ---------------------------------------------------------------------------
// Arm

void Arm::SetPlans(std::vector<std::string> names) { ORV_SIM_LOCKED; impl_->plans_ = std::move(names); }
// nullopt makes later starts be accepted but never run.
void Arm::SetProgramStartDelay(std::optional<std::chrono::milliseconds> delay) {
  ORV_SIM_LOCKED;
  impl_->program_start_delay_ = delay;
}
void Arm::SetGlobalVariable(const std::string& name, const std::string& value_text) {
  ORV_SIM_LOCKED;
  // Stores the text as given, without StoredValue, and may add a name the set-globals procedure
  // would reject.
  impl_->globals_[name] = value_text;
}
std::map<std::string, std::string> Arm::global_variables() const {
  ORV_SIM_LOCKED;
  return impl_->globals_;
}
std::optional<Primitive> Arm::last_primitive() const {
  ORV_SIM_LOCKED;
  return impl_->primitive_;
}
int32_t Arm::velocity_scale() const { ORV_SIM_LOCKED; return impl_->velocity_scale_; }

}  // namespace orvane::sim
