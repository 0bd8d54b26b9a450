// Simulated arm: default data-channel handlers.
#include "sim/sim_arm_impl.h"

namespace orvane::sim {

// Defaults for data ids 2, 3 and 8: each copies a stored list into the reply under mu_, since the
// setters below replace those lists from the tests' threads.
void Arm::Impl::InstallData() {
  auto& data = data_.defaults;
  data[2] = [this](const DataRequest&, DataReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    r.string_container(primitive_states_);
  };
  data[3] = [this](const DataRequest&, DataReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    r.string_container(plan_info_);
  };
  data[8] = [this](const DataRequest&, DataReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    r.float_container(manipulability_);
  };
}

// ---------------------------------------------------------------------------
// Arm

void Arm::SetPrimitiveStates(std::vector<std::string> entries) {
  // Takes mu_ like the id 2 default, so a reply never copies entries half replaced; an empty list
  // is answered as it stands.
  ORV_SIM_LOCKED;
  impl_->primitive_states_ = std::move(entries);
}
void Arm::SetPlanInfo(std::vector<std::string> items) {
  ORV_SIM_LOCKED;
  impl_->plan_info_ = std::move(items);
}
void Arm::SetManipulability(std::vector<float> values) {
  ORV_SIM_LOCKED;
  impl_->manipulability_ = std::move(values);
}

}  // namespace orvane::sim
