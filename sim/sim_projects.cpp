// Simulated arm: projects. The project store holds file names; a project is
// listed (procedure 63) by the stem of its ".proj" file, as the controller
// names projects, and its files are fetched as <name>.proj and <name>.plan.
#include <set>
#include <string>

#include "sim/sim_arm_impl.h"

namespace orvane::sim {

void Arm::Impl::InstallProjects() {
  files_[FileKind::kProject]["demo.proj"] = detail::Bytes("project demo\n");
  files_[FileKind::kProject]["demo.plan"] = detail::Bytes("plan demo\n");

  op_.defaults[procedure::kProjectList] = [this](const OpRequest&, OpReply& r) {
    const std::string suffix = ".proj";
    std::set<std::string> names;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, bytes] : files_[FileKind::kProject]) {
      if (detail::EndsWith(name, suffix)) names.insert(name.substr(0, name.size() - suffix.size()));
    }
    r.string_container().assign(names.begin(), names.end());
  };
}

}  // namespace orvane::sim
