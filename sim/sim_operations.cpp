// Simulated arm: default operation handlers not owned by another area.
#include "sim/sim_arm_impl.h"

#include <vector>

namespace orvane::sim {

void Arm::Impl::InstallOperations() {
  auto& op = op_.defaults;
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
