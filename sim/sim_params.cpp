// Simulated arm: control parameters and digital outputs. The procedures only
// check the shape of their arguments; tests read what was sent in the journal.
#include <algorithm>

#include "sim/sim_arm_impl.h"

namespace orvane::sim {

using detail::IsFlag;

void Arm::Impl::InstallParams() {
  auto& op = op_.defaults;
  const std::size_t joints = dof();
  auto floats = [](std::size_t n) {
    return [n](const OpRequest& q, OpReply& r) {
      if (q.float_args().size() != n) r.success(false);
    };
  };

  op[procedure::kSetDigitalOutputs] = [this](const OpRequest& q, OpReply& r) {  // digital outputs
    const auto& v = q.int_args();
    if (v.size() != 18 || !std::all_of(v.begin(), v.end(), [](int32_t x) { return x >= -1 && x <= 1; })) {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = 0; i < 18; ++i) {
      if (v[i] >= 0) digital_outputs_[i] = v[i] == 1;
    }
  };
  op[procedure::kLockExternalAxes] = detail::RequireFlag;  // lock external axes
  op[procedure::kSyncWithPositioner] = detail::RequireFlag;  // sync with positioner
  op[procedure::kCartesianImpedance] = floats(12);
  op[procedure::kJointImpedance] = floats(2 * joints);
  op[procedure::kMaxContactWrench] = floats(6);
  op[procedure::kNullSpacePosture] = floats(joints);
  op[procedure::kNullSpaceObjectives] = floats(3);
  op[procedure::kJointInertiaScale] = floats(joints);
  op[procedure::kMaxContactTorque] = floats(joints);
  op[procedure::kForceControlAxis] = [](const OpRequest& q, OpReply& r) {
    const auto& v = q.int_args();
    if (v.size() != 6 || !std::all_of(v.begin(), v.end(), IsFlag) || q.float_args().size() != 3) {
      r.success(false);
    }
  };
  op[procedure::kForceControlFrame] = [](const OpRequest& q, OpReply& r) {
    if (q.string_args().size() != 1 ||
        (q.string_args()[0] != "WORLD" && q.string_args()[0] != "TCP") ||
        q.float_args().size() != 7) {
      r.success(false);
    }
  };
  op[procedure::kPassiveForceControl] = detail::RequireFlag;  // passive force control
}

// ---------------------------------------------------------------------------
// Arm

std::array<bool, 18> Arm::digital_outputs() const { ORV_SIM_LOCKED; return impl_->digital_outputs_; }

}  // namespace orvane::sim
