// Simulated arm: file stores, tools, devices and work coordinates.
#include "sim/collision_meshes.h"
#include "sim/sim_arm_impl.h"
#include "sim/sim_urdf.h"

#include <string>
#include <utility>

namespace orvane::sim {

using detail::Bytes;
using detail::EndsWith;
using detail::GenerateUrdf;
using detail::OneFlag;

// Serves a download from one store. The file name comes from LongString(req). An unknown name sets
// success false and leaves the reply otherwise unchanged. A known name returns the name, the CRC32
// of the bytes, and the bytes.
void Arm::Impl::FileReply(FileKind kind, const OpRequest& req, OpReply& rep) {
  const std::string name = LongString(req);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_[kind].find(name);
  if (it == files_[kind].end()) {
    rep.success(false);
    return;
  }
  rep.string_container({name});
  // The CRC's bit pattern is cast to int32, so values above INT32_MAX appear negative. Upload
  // casts back to uint32 before comparing, so a downloaded file uploads again unchanged.
  rep.int_container({static_cast<int32_t>(Crc32(it->second))});
  rep.raw_bytes_container(it->second);
}

// Stores a file only if the name is non-empty and exactly one int argument matches the CRC32 of
// the bytes. Otherwise it sets success false and leaves the store unchanged. An existing file of
// the same name is overwritten. Validation reads only the request, so it runs before mu_ is taken.
void Arm::Impl::Upload(FileKind kind, const OpRequest& req, OpReply& rep) {
  const std::string name = LongString(req);
  if (name.empty() || req.int_args().size() != 1 ||
      static_cast<uint32_t>(req.int_args()[0]) != Crc32(req.raw_bytes_arg())) {
    rep.success(false);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  files_[kind][name] = req.raw_bytes_arg();
}

// Appends to whatever string_container already holds.
void Arm::Impl::List(FileKind kind, OpReply& rep) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [name, bytes] : files_[kind]) rep.string_container().push_back(name);
}

// Looks up the device named by the first string argument, but only when exactly `count` string
// arguments are given. On failure it sets success false and returns nullptr. Callers hold mu_
// while using the pointer, since PutDevice changes devices_ under that lock.
const Device* Arm::Impl::DeviceArg(const OpRequest& req, std::size_t count, OpReply& rep) const {
  const auto& args = req.string_args();
  auto it = args.size() == count ? devices_.find(args[0]) : devices_.end();
  if (it != devices_.end()) return &it->second;
  rep.success(false);
  return nullptr;
}

// Seeds the file, tool, device and work-coordinate stores and registers the default handlers in
// op_.defaults. Each handler takes mu_ itself.
void Arm::Impl::InstallStores() {
  const std::size_t n = options_.joint_count;
  // The limits the arm keeps and reports, one source for both.
  std::vector<detail::JointLimit> limits(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The arm's joints follow the external axes in the limit arrays. Example: 2 external axes and
    // 7 joints read entries 2 to 8.
    const std::size_t j = options_.external_axes + i;
    limits[i] = {q_min_[j], q_max_[j], dq_max_[j], tau_max_[j]};
  }
  // The URDF's limits come from the same arrays the arm keeps, so the served model reports the
  // limits the arm enforces.
  files_[FileKind::kModel][serial_ + ".urdf"] = Bytes(GenerateUrdf(serial_, limits));
  for (const auto& [link, stl] : ArmCollisionMeshes(n))
    files_[FileKind::kModel]["meshes/collision/" + link + ".stl"] = Bytes(stl);
  files_[FileKind::kTrajectory]["demo.traj"] = Bytes("0 0 0 0 0 0 0\n0.1 0.1 0.1 0.1 0.1 0.1 0.1\n");
  files_[FileKind::kProject]["demo.prj"] = Bytes("project demo\n");

  zkt_msgs::msg::ToolParams flange;
  flange.name("Flange");
  flange.tcp_location({0, 0, 0, 1, 0, 0, 0});
  tools_["Flange"] = flange;
  zkt_msgs::msg::ToolParams probe;
  probe.name("Probe");
  probe.mass(0.5f);
  probe.CoM({0, 0, 0.05f});
  probe.inertia({1e-3f, 1e-3f, 1e-3f, 0, 0, 0});
  probe.tcp_location({0, 0, 0.1f, 1, 0, 0, 0});
  tools_["Probe"] = probe;
  // The calibration result starts as the probe's parameters with an empty name, until
  // SetCalibrationResult replaces it.
  calibration_ = probe;
  calibration_.name("");

  Device gripper;
  // Each value holds one alternative of the parameter variant; kDeviceParamValue picks the reply
  // container by which alternative it is.
  gripper.params = {{"mode", int32_t{1}},
                    {"maxWidth", 0.1f},
                    {"name", std::string("SimGripper")},
                    {"tcpOffset", std::vector<float>{0, 0, 0.12f}},
                    {"fingers", std::vector<std::string>{"left", "right"}}};
  devices_["Gripper"] = gripper;
  Device sensor;
  sensor.params = {{"rate", int32_t{1000}}};
  devices_["Sensor"] = sensor;
  work_coords_["WorldOrigin"] = {0, 0, 0, 1, 0, 0, 0};

  auto& op = op_.defaults;
  // URDF and collision-mesh downloads both read the kModel store, so either procedure can fetch
  // any model file.
  op[procedure::kDownloadUrdf] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kModel, q, r); };
  // Fails when active_tool_ names no stored tool, for example after SetActiveTool with a name
  // never put. The reply's name is set to active_tool_.
  op[procedure::kActiveToolParams] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tools_.find(active_tool_);
    if (it == tools_.end()) {
      r.success(false);
      return;
    }
    r.tool_params(it->second);
    r.tool_params().name(active_tool_);
  };
  op[procedure::kNamedToolParams] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tools_.find(q.tool_params().name());
    if (it == tools_.end()) {
      r.success(false);
      return;
    }
    r.tool_params(it->second);
    // The reply is named by the map key, not by the name inside the stored parameters, since
    // PutTool may store parameters under any name.
    r.tool_params().name(it->first);
  };
  op[procedure::kToolPayloadCaliResult] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    r.tool_params(calibration_);
  };
  op[procedure::kDeviceList] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, device] : devices_) r.string_container().push_back(name);
  };
  op[procedure::kEnableDevice] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = devices_.find(LongString(q));
    // OneFlag gates the request before int_args()[0] is read. A value of 1 enables the device; any
    // other value disables it.
    if (it == devices_.end() || !OneFlag(q)) {
      r.success(false);
      return;
    }
    it->second.enabled = q.int_args()[0] == 1;
  };
  // Only validates a command; nothing is stored or changed. Each string must end in a type tag,
  // and the int and float lists must match its length. Example: {"open<bool>"} with one int and
  // one float passes if the device exists.
  op[procedure::kDeviceCommands] = [this](const OpRequest& q, OpReply& r) {  // device commands
    // An empty command (three empty lists) is valid too.
    const std::size_t n = q.string_args().size();
    bool valid = q.int_args().size() == n && q.float_args().size() == n;
    for (const auto& s : q.string_args()) {
      valid = valid && (EndsWith(s, "<bool>") || EndsWith(s, "<int>") || EndsWith(s, "<double>"));
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!valid || devices_.count(LongString(q)) == 0) r.success(false);
  };
  op[procedure::kDeviceParamNames] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const Device* d = DeviceArg(q, 1, r);
    if (d == nullptr) return;
    // Unsupported parameters are listed too, but kDeviceParamValue finds no value for them and
    // fails.
    for (const auto& [name, value] : d->params) r.string_container().push_back(name);
    for (const auto& name : d->unsupported_params) r.string_container().push_back(name);
  };
  op[procedure::kDeviceParamValue] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const Device* d = DeviceArg(q, 2, r);
    if (d == nullptr) return;
    // The second string argument names the parameter; DeviceArg has already checked there are
    // exactly two. The first entry with that name decides, and exactly one get_if matches its
    // value.
    const std::string& param = q.string_args()[1];
    for (const auto& [name, value] : d->params) {
      if (name != param) continue;
      if (auto* i = std::get_if<int32_t>(&value)) r.int_container({*i});
      if (auto* f = std::get_if<float>(&value)) r.float_container({*f});
      if (auto* s = std::get_if<std::string>(&value)) r.string_container({*s});
      if (auto* fs = std::get_if<std::vector<float>>(&value)) r.float_container(*fs);
      if (auto* ss = std::get_if<std::vector<std::string>>(&value)) r.string_container(*ss);
      return;
    }
    r.success(false);  // unsupported or unknown parameter
  };
  op[procedure::kDeviceStatus] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const Device* d = DeviceArg(q, 1, r);
    if (d == nullptr) return;
    // Two ints: enabled first, then connected, each 1 or 0.
    r.int_container({d->enabled ? 1 : 0, d->connected ? 1 : 0});
  };
  op[procedure::kWorkCoordPose] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = q.string_args().size() == 1 ? work_coords_.find(q.string_args()[0]) : work_coords_.end();
    if (it == work_coords_.end()) {
      r.success(false);
      return;
    }
    // The stored 7-float pose is copied into the float container.
    r.float_container(std::vector<float>(it->second.begin(), it->second.end()));
  };
  op[procedure::kTrajFileList] = [this](const OpRequest&, OpReply& r) { List(FileKind::kTrajectory, r); };
  op[procedure::kUploadTrajFile] = [this](const OpRequest& q, OpReply& r) { Upload(FileKind::kTrajectory, q, r); };
  op[procedure::kDownloadTrajFile] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kTrajectory, q, r); };
  op[procedure::kProjectList] = [this](const OpRequest&, OpReply& r) { List(FileKind::kProject, r); };
  op[procedure::kUploadProject] = [this](const OpRequest& q, OpReply& r) { Upload(FileKind::kProject, q, r); };
  op[procedure::kDownloadProject] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kProject, q, r); };
  op[procedure::kDownloadCollisionMesh] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kModel, q, r); };
}

// ---------------------------------------------------------------------------
// Arm

void Arm::PutFile(FileKind kind, const std::string& name, std::vector<uint8_t> contents) {
  ORV_SIM_LOCKED;
  // Replaces any file of that name; the next download or list sees it at once.
  impl_->files_[kind][name] = std::move(contents);
}
void Arm::RemoveFile(FileKind kind, const std::string& name) {
  ORV_SIM_LOCKED;
  impl_->files_[kind].erase(name);
}
std::optional<std::vector<uint8_t>> Arm::GetFile(FileKind kind, const std::string& name) const {
  ORV_SIM_LOCKED;
  const auto& store = impl_->files_[kind];
  auto it = store.find(name);
  if (it == store.end()) return std::nullopt;
  return it->second;
}
std::vector<std::string> Arm::FileNames(FileKind kind) const {
  ORV_SIM_LOCKED;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : impl_->files_[kind]) names.push_back(name);
  return names;
}

void Arm::PutTool(const std::string& name, const zkt_msgs::msg::ToolParams& params) {
  ORV_SIM_LOCKED;
  impl_->tools_[name] = params;
}
// The name is not checked against tools_, so kActiveToolParams fails until a tool of that name is
// put.
void Arm::SetActiveTool(const std::string& name) { ORV_SIM_LOCKED; impl_->active_tool_ = name; }
void Arm::SetCalibrationResult(const zkt_msgs::msg::ToolParams& params) {
  ORV_SIM_LOCKED;
  impl_->calibration_ = params;
}
void Arm::PutDevice(const std::string& name, Device device) {
  ORV_SIM_LOCKED;
  // Replaces any existing device of that name, including its enabled state.
  impl_->devices_[name] = std::move(device);
}
std::optional<Device> Arm::GetDevice(const std::string& name) const {
  ORV_SIM_LOCKED;
  auto it = impl_->devices_.find(name);
  if (it == impl_->devices_.end()) return std::nullopt;
  return it->second;
}
void Arm::PutWorkCoord(const std::string& name, const std::array<float, 7>& pose) {
  ORV_SIM_LOCKED;
  impl_->work_coords_[name] = pose;
}

}  // namespace orvane::sim
