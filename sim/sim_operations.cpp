// Simulated arm: default operation handlers (enabling, faults, identity, modes).
#include "sim/sim_arm_impl.h"

#include <vector>

namespace orvane::sim {

void Arm::Impl::InstallOperations() {
  auto& op = op_.defaults;
  const std::size_t dof = options_.joint_count;

  op[1] = [this](const OpRequest&, OpReply& r) {  // enable
    std::lock_guard<std::mutex> lock(mu_);
    if (safety_inputs_[7]) {  // emergency stop engaged
      r.success(false);
      return;
    }
    if (safety_state_ == 72) safety_state_ = 12;
  };
  op[2] = [this](const OpRequest&, OpReply&) {  // clear faults
    std::lock_guard<std::mutex> lock(mu_);
    if (system_state_ >= 13 && system_state_ <= 15) system_state_ = 4;
  };
  op[3] = [this](const OpRequest&, OpReply& r) { r.string_container({options_.version}); };
  op[6] = [this, dof](const OpRequest&, OpReply& r) {
    r.string_container({options_.version});
    const auto n = static_cast<int32_t>(dof);
    r.int_container({0, n, n, 0});
    auto& f = r.float_container();
    for (std::size_t i = 0; i < dof; ++i) f.push_back(2.8f);   // q_max
    for (std::size_t i = 0; i < dof; ++i) f.push_back(-2.8f);  // q_min
    for (std::size_t i = 0; i < dof; ++i) f.push_back(2.0f);   // dq_max
    for (std::size_t i = 0; i < dof; ++i) f.push_back(100.0f);  // tau_max
  };
  op[7] = [this](const OpRequest& q, OpReply& r) {  // control mode
    if (q.int_args().size() != 1 || q.int_args()[0] < 0 || q.int_args()[0] > 12) {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ctrl_mode_ = static_cast<uint16_t>(q.int_args()[0]);
    program_running_ = false;
    target_ = position_;  // a mode switch ends any move
  };
  op[9] = detail::RequireFlag;
  op[10] = [](const OpRequest& q, OpReply& r) {  // reachability: echo the seed
    if (q.int_args().size() != 1 || q.float_args().size() < 7) {
      r.success(false);
      return;
    }
    r.int_container({1});
    r.float_container(std::vector<float>(q.float_args().begin() + 7, q.float_args().end()));
  };
}

}  // namespace orvane::sim
