// Simulated arm: default operation handlers (outputs, variables, plans, parameters).
#include "sim/sim_arm_impl.h"

#include <algorithm>
#include <map>
#include <string>

namespace orvane::sim {

using detail::IsFlag;

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

void Arm::Impl::InstallOperations() {
  auto& op = op_.defaults;
  const std::size_t joints = dof();
  auto ok = [](const OpRequest&, OpReply&) {};
  // Procedures whose arguments are one 0/1 flag.
  auto flag = [](const OpRequest& q, OpReply& r) {
    if (q.int_args().size() != 1 || !IsFlag(q.int_args()[0])) r.success(false);
  };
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
  op[9] = flag;
  op[10] = [](const OpRequest& q, OpReply& r) {  // reachability: echo the seed
    if (q.int_args().size() != 1 || q.float_args().size() < 7) {
      r.success(false);
      return;
    }
    r.int_container({1});
    r.float_container(std::vector<float>(q.float_args().begin() + 7, q.float_args().end()));
  };
  op[11] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, value] : globals_) r.string_container().push_back(name + " = " + value);
  };
  op[12] = [this](const OpRequest& q, OpReply& r) {  // "a = 1, b = 2 3"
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
  op[13] = flag;
  op[14] = flag;
  op[20] = [this](const OpRequest& q, OpReply& r) {
    if (q.int_args().size() != 1 || q.int_args()[0] < 0 || q.int_args()[0] > 100) {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    velocity_scale_ = q.int_args()[0];
  };
  op[21] = [this](const OpRequest& q, OpReply& r) {  // primitive "Name(...)"
    const std::string text = LongString(q);
    if (text.empty() || text.find('(') == std::string::npos || text.back() != ')') {
      r.success(false);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    program_running_ = true;
  };
  op[22] = [this](const OpRequest& q, OpReply& r) {
    const std::string name = LongString(q);
    std::lock_guard<std::mutex> lock(mu_);
    if (q.int_args().size() != 1 || !IsFlag(q.int_args()[0]) ||
        std::find(plans_.begin(), plans_.end(), name) == plans_.end()) {
      r.success(false);
      return;
    }
    program_running_ = true;
  };
  op[23] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    r.string_container(plans_);
  };
  op[24] = ok;
  op[25] = ok;
  op[26] = [this](const OpRequest&, OpReply&) {
    std::lock_guard<std::mutex> lock(mu_);
    program_running_ = false;
  };
  op[27] = flag;
  op[28] = ok;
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
  op[82] = flag;
}

// ---------------------------------------------------------------------------
// Arm

void Arm::SetPlans(std::vector<std::string> names) { ORV_SIM_LOCKED; impl_->plans_ = std::move(names); }
void Arm::SetGlobalVariable(const std::string& name, const std::string& value_text) {
  ORV_SIM_LOCKED;
  impl_->globals_[name] = value_text;
}
std::map<std::string, std::string> Arm::global_variables() const {
  ORV_SIM_LOCKED;
  return impl_->globals_;
}
std::array<bool, 18> Arm::digital_outputs() const { ORV_SIM_LOCKED; return impl_->digital_outputs_; }
int32_t Arm::velocity_scale() const { ORV_SIM_LOCKED; return impl_->velocity_scale_; }

}  // namespace orvane::sim
