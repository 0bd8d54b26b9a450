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

  op[8] = [this](const OpRequest& q, OpReply& r) {  // digital outputs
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
  op[13] = detail::RequireFlag;  // lock external axes
  op[14] = detail::RequireFlag;  // sync with positioner
  op[70] = floats(12);
  op[71] = floats(2 * joints);
  op[72] = floats(6);
  op[73] = floats(joints);
  op[74] = floats(3);
  op[75] = floats(joints);
  op[76] = floats(joints);
  op[80] = [](const OpRequest& q, OpReply& r) {
    const auto& v = q.int_args();
    if (v.size() != 6 || !std::all_of(v.begin(), v.end(), IsFlag) || q.float_args().size() != 3) {
      r.success(false);
    }
  };
  op[81] = [](const OpRequest& q, OpReply& r) {
    if (q.string_args().size() != 1 ||
        (q.string_args()[0] != "WORLD" && q.string_args()[0] != "TCP") ||
        q.float_args().size() != 7) {
      r.success(false);
    }
  };
  op[82] = detail::RequireFlag;  // passive force control
}

// ---------------------------------------------------------------------------
// Arm

std::array<bool, 18> Arm::digital_outputs() const { ORV_SIM_LOCKED; return impl_->digital_outputs_; }

}  // namespace orvane::sim
