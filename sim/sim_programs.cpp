// Simulated arm: plans, primitives, global variables and the velocity scale.
#include <algorithm>
#include <map>
#include <string>

#include "sim/sim_arm_impl.h"

namespace orvane::sim {

using detail::OneFlag;

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

void Arm::Impl::StartProgram() {
  if (!program_start_delay_) return;  // accepted, but never runs
  if (program_start_delay_->count() == 0) {
    program_running_ = true;
    return;
  }
  program_start_at_ = Clock::now() + *program_start_delay_;
  program_start_mode_ = ctrl_mode_;
}

void Arm::Impl::ProgramTick(Clock::time_point now) {
  if (!program_start_at_ || now < *program_start_at_) return;
  // A mode switch in between ends the program before it started.
  if (ctrl_mode_ == program_start_mode_) program_running_ = true;
  program_start_at_.reset();
}

void Arm::Impl::InstallPrograms() {
  auto& op = op_.defaults;
  auto ok = [](const OpRequest&, OpReply&) {};

  op[procedure::kGlobalVariables] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, value] : globals_) r.string_container().push_back(name + " = " + value);
  };
  op[procedure::kSetGlobalVariables] = [this](const OpRequest& q, OpReply& r) {  // "a = 1, b = 2 3"
    const std::string text = LongString(q);
    std::map<std::string, std::string> assigned;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find(", ", pos);
      if (end == std::string::npos) end = text.size();
      const std::string entry = text.substr(pos, end - pos);
      const auto eq = entry.find('=');
      if (eq == std::string::npos) {
        r.success(false);
        return;
      }
      assigned[Trim(entry.substr(0, eq))] = Trim(entry.substr(eq + 1));
      pos = end + 2;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, value] : assigned) {
      if (globals_.count(name) == 0) {
        r.success(false);
        return;
      }
    }
    for (const auto& [name, value] : assigned) globals_[name] = value;
  };
  op[procedure::kVelocityScale] = [this](const OpRequest& q, OpReply& r) {
    if (q.int_args().size() != 1 || q.int_args()[0] < 0 || q.int_args()[0] > 100) {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    velocity_scale_ = q.int_args()[0];
  };
  op[procedure::kExecutePrimitive] = [this](const OpRequest& q, OpReply& r) {  // primitive "Name(...)"
    const std::string text = LongString(q);
    if (text.empty() || text.find('(') == std::string::npos || text.back() != ')') {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    StartProgram();
  };
  op[procedure::kExecutePlan] = [this](const OpRequest& q, OpReply& r) {
    const std::string name = LongString(q);
    std::lock_guard<std::mutex> lock(mu_);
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
    program_start_at_.reset();
  };
  op[procedure::kBreakpointMode] = detail::RequireFlag;  // breakpoint mode
  op[procedure::kStepBreakpoint] = ok;    // step
}

// ---------------------------------------------------------------------------
// Arm

void Arm::SetPlans(std::vector<std::string> names) { ORV_SIM_LOCKED; impl_->plans_ = std::move(names); }
void Arm::SetProgramStartDelay(std::optional<std::chrono::milliseconds> delay) {
  ORV_SIM_LOCKED;
  impl_->program_start_delay_ = delay;
}
void Arm::SetGlobalVariable(const std::string& name, const std::string& value_text) {
  ORV_SIM_LOCKED;
  impl_->globals_[name] = value_text;
}
std::map<std::string, std::string> Arm::global_variables() const {
  ORV_SIM_LOCKED;
  return impl_->globals_;
}
int32_t Arm::velocity_scale() const { ORV_SIM_LOCKED; return impl_->velocity_scale_; }

}  // namespace orvane::sim
