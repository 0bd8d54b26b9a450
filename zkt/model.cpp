/*
 * Implements Model by handing each call to its Impl. Construction checks the robot, and Reload
 * then fetches the tool parameters and the URDF from the controller, checks the joint counts and
 * builds a KdlArm, with a "tool" body added when a tool other than "Flange" is active. The new
 * tree, state and coordinate map replace the old ones only at the end. Update writes joint values
 * into config_ and reruns forward kinematics, and M, C, g, c, J, dJ and T all read that state.
 * reachable and configuration_score ask the controller instead of the local tree.
 */
#include "zkt/model.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "zkt/model_impl.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"
#include "zkt/robot_limits.h"
#include "zkt/urdf_sync.h"

namespace orvane::zkt {
namespace {

using model_detail::KdlArm;
using model_detail::KdlState;
using model_detail::ToIsometry;
using model_detail::UrdfDescription;

constexpr std::int32_t kOk = static_cast<std::int32_t>(QmvGeneralState::OK);
constexpr std::int32_t kFault = static_cast<std::int32_t>(QmvGeneralState::FAULT);
// Procedure id passed to RequestFile whenever the URDF is fetched, by Reload and by both template
// syncs.
constexpr zkt_impl::ProcedureId kUrdfFile = 5;

// One score: `top` starts the upper branch, which gains 60 over `top_span`.
double Score(double v, double top, double top_span) {
  // Three linear pieces: 0..0.08 maps to 0..20, 0.08..top maps to 20..40, and top..top+top_span
  // maps to 40..100, capped at 100. With top 0.15 and span 0.07, v = 0.2 gives 0.05 / 0.07 * 60 +
  // 40 ≈ 82.9, and v = 0.22 reaches 100.
  if (v >= top) {
    const double s = (v - top) / top_span * 60 + 40;
    return s >= 100 ? 100 : s;
  }
  // Example with top 0.15: v = 0.1 gives 0.02 / 0.07 * 20 + 20 ≈ 25.7, and v = 0.04 falls through
  // to the next line and gives 10.
  if (v >= 0.08) return (v - 0.08) / (top - 0.08) * 20 + 20;
  if (v >= 0) return v / 0.08 * 20;
  return 0;  // negative or NaN
}

}  // namespace

std::pair<double, double> ConfigurationScores(double first, double second) {
  // The first score reaches 100 at 0.22 and the second at 0.75 (0.3 + 0.45).
  return {Score(first, 0.15, 0.07), Score(second, 0.3, 0.45)};
}

// ---- construction and reload ----

Model::Impl::Impl(const Robot& robot, const Eigen::Vector3d& gravity) {
  // Find gives null for a Robot without a live Impl, which is turned into an exception here.
  const Robot::Impl* robot_impl = Robot::Impl::Find(robot);
  if (robot_impl == nullptr) {
    throw std::runtime_error("[orvane::zkt::Model] pimpl of Robot instance is empty");
  }
  // client_ is a shared_ptr copy, so the client stays alive with the model. robot_ is only a raw
  // pointer, which is why the Robot must outlive the model.
  client_ = robot_impl->client_;
  robot_ = &robot;
  if (!client_) throw std::runtime_error("[orvane::zkt::Model] Failed to access Robot instance");
  if (robot_impl->robot_model_ == Robot::Impl::BREVANTON) {
    throw std::logic_error("[orvane::zkt::Model] Brevanton is not supported");
  }
  gravity_ = gravity;
}

Model::Impl::~Impl() = default;

void Model::Impl::Reload() {
  UrdfDescription parsed;
  std::string tool_name;
  ToolParams tool{};
  // Throws on any failed fetch, before anything in this Impl changes.
  SyncDataFromServer(parsed, tool_name, tool);

  // The counts are checked before a tree is built, so a joint with more than
  // one coordinate never reaches the solvers.
  const std::size_t dof = robot_->info().DoF;
  if (static_cast<std::int64_t>(parsed.dof) != static_cast<std::int64_t>(dof)) {
    throw std::logic_error("[orvane::zkt::Model] Incorrect robot degrees of freedom parsed from URDF: [" +
                           std::to_string(parsed.dof) + "], expecting [" + std::to_string(dof) + "]");
  }
  const std::string mapping_error =
      "[orvane::zkt::Model] Failed to find mapping from generalized coordinates to dynamics "
      "engine's joint indices";
  // The URDF's total position count must also equal DoF. This check is passed without building
  // anything.
  if (static_cast<std::int64_t>(parsed.position_count) != static_cast<std::int64_t>(dof)) {
    throw std::logic_error(mapping_error);
  }

  auto arm = std::make_unique<KdlArm>(parsed, gravity_);
  // The tool name "Flange" means no tool is mounted, so no "tool" body is added.
  if (tool_name != "Flange") {
    base::QmvFrame tcp;
    // tcp_location is read as seven doubles in QmvFrame's pose-vector order.
    tcp.setPoseVec(Eigen::Map<const Eigen::Matrix<double, 7, 1>>(tool.tcp_location.data()));
    // The tool body's inertia is held about its own frame, which sits at the TCP. The inverse
    // re-expresses the CoM from the frame the TCP pose is given in into that frame.
    const Eigen::Vector3d com = tcp.inverse() * Eigen::Vector3d(tool.CoM[0], tool.CoM[1], tool.CoM[2]);
    const auto& i = tool.inertia;
    Eigen::Matrix3d inertia;
    // The six inertia values are laid out as xx, yy, zz, xy, xz, yz and filled into a symmetric
    // matrix.
    inertia << i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2];
    AddToolModel(*arm, tool.mass, inertia, com, tcp);
    spdlog::debug("[orvane::zkt::Model] Robot tool detected, including new tool model");
  } else {
    spdlog::debug("[orvane::zkt::Model] No end-effector tool installed");
  }

  // Taken from the final tree: inserting "tool" may move later bodies.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> mapping;
  const auto& coordinates = arm->body_coordinates();
  for (std::size_t body = 0; body < coordinates.size(); ++body) {
    if (coordinates[body] >= 0) {
      // Every movable joint has exactly one coordinate, so its position within the joint is always
      // 0.
      mapping[static_cast<std::uint32_t>(coordinates[body])] = {static_cast<std::uint32_t>(body), 0};
    }
  }
  // Each of the DoF coordinates must land on a body; with fewer, the mapping is refused.
  if (mapping.size() != dof) throw std::logic_error(mapping_error);
  KdlState state = arm->MakeState();

  // Nothing is replaced until every step above has succeeded. A throw leaves the previous tree,
  // state and map in place.
  multibody_ = std::move(arm);
  config_ = std::move(state);
  coord_to_joint_ = std::move(mapping);
  spdlog::debug("[orvane::zkt::Model] Reload complete");
}

void Model::Impl::SyncDataFromServer(UrdfDescription& parsed, std::string& tool_name,
                                     ToolParams& tool) {
  // The tool parameters are fetched before the URDF. If either fetch fails, Reload throws with the
  // matching message.
  if (client_->operations_rpc_.RequestToolParams("", tool_name, tool).code != kOk) {
    throw std::runtime_error("[orvane::zkt::Model] Failed to sync tool model data from server");
  }
  spdlog::debug("[orvane::zkt::Model::Reload] Synced tool model data from server");
  std::string text;
  if (GetUrdfContent(text).code != kOk) {
    throw std::runtime_error("[orvane::zkt::Model] Failed to sync robot model data from server");
  }
  spdlog::debug("[orvane::zkt::Model::Reload] Synced robot model data from server");
  parsed = model_detail::ReadUrdf(text);
}

QmvState Model::Impl::GetUrdfContent(std::string& text) const {
  // The controller's URDF file is named after the robot's serial number.
  const std::string name = robot_->info().serial_number + ".urdf";
  std::vector<std::uint8_t> bytes;
  const QmvState state = client_->operations_rpc_.RequestFile(kUrdfFile, name, bytes);
  // Any code below FAULT counts as success, so the caller sees OK once the bytes arrive.
  if (state.code >= kFault) return state;
  // The bytes are copied unchanged, so any NUL or non-text bytes end up in the string.
  text.assign(bytes.begin(), bytes.end());
  return _MakeQmvState(QmvGeneralState::OK);
}

void Model::Impl::AddToolModel(KdlArm& arm, double mass, const Eigen::Matrix3d& inertia,
                               const Eigen::Vector3d& com, const base::QmvFrame& tcp) const {
  arm.AddTool(mass, inertia, com, tcp.getHomo());
}

// ---- queries ----

int Model::Impl::Body(const std::string& link, const char* operation) const {
  // BodyIndex gives -1 for an unknown name.
  const int body = multibody_->BodyIndex(link);
  if (body < 0) {
    throw std::invalid_argument(std::string("[orvane::zkt::Model::") + operation +
                                "] The specified link [" + link + "] does not exist");
  }
  return body;
}

Eigen::VectorXd Model::Impl::GravityForce() {
  Eigen::VectorXd out;
  multibody_->Gravity(config_, out);
  return out;
}

Eigen::VectorXd Model::Impl::CoriolisForce() {
  Eigen::VectorXd out;
  multibody_->CoriolisTorques(config_, out);
  return out;
}

Eigen::MatrixXd Model::Impl::Jacobian(const std::string& link) {
  Eigen::MatrixXd out;
  multibody_->Jacobian(config_, Body(link, "J"), out);
  return out;
}

Eigen::MatrixXd Model::Impl::JacobianDot(const std::string& link) {
  Eigen::MatrixXd out;
  multibody_->JacobianDot(config_, Body(link, "dJ"), out);
  return out;
}

std::pair<bool, std::vector<double>> Model::Impl::reachable(const std::array<double, 7>& pose,
                                                            const std::vector<double>& seed_positions,
                                                            bool free_orientation) const {
  const std::string tag = "[orvane::zkt::Model::reachable] ";
  // The seed must hold one value per robot joint, as counted by the robot's info.
  if (seed_positions.size() != robot_->info().DoF) {
    throw std::invalid_argument(tag + "Size of input vector [seed_positions] does not match robot DoF");
  }
  // The values go out as floats, as a motion command's do: what the arm would
  // refuse there is refused here too.
  if (const char* fault = checks::PoseFault(pose)) checks::RefuseInput(tag, "pose", fault);
  // Each seed value must fit the float the command sends.
  if (!std::all_of(seed_positions.begin(), seed_positions.end(), checks::FitsWire)) {
    checks::RefuseInput(tag, "seed_positions", checks::kOutsideRange);
  }
  std::pair<bool, std::vector<double>> result{false, {}};
  // result starts as {false, {}}, and the reply overwrites it only when the call returns OK.
  if (client_->operations_rpc_.RequestReachability(pose, seed_positions, free_orientation, result).code !=
      kOk) {
    throw std::runtime_error(tag + "No reply from the robot");
  }
  return result;
}

// A path is opened up to its first NUL: cut there, it names another file,
// which would be rewritten.
void Model::Impl::SyncURDF(const std::string& path) {
  checks::WithoutNul("[orvane::zkt::Model::SyncURDF] ", path, "template_urdf_path");
  // The lambda lets the template sync fetch the URDF exactly as Reload does.
  model_detail::SyncUrdfTemplate(path, [this](std::string& text) { return GetUrdfContent(text); });
}

std::uint64_t Model::Impl::SyncKinematicsYAML(const std::string& path) {
  checks::WithoutNul("[orvane::zkt::Model::SyncKinematicsYAML] ", path, "template_yaml_path");
  return model_detail::SyncKinematicsYamlTemplate(
      path, [this](std::string& text) { return GetUrdfContent(text); });
}

// ---- Model ----

Model::Model(const Robot& robot, const Eigen::Vector3d& gravity) {
  // The Impl is loaded before it is stored, so a throwing Reload leaves no half-built Model.
  auto impl = std::make_unique<Impl>(robot, gravity);
  impl->Reload();
  impl_ = std::move(impl);
}

Model::~Model() = default;

void Model::Reload() { impl_->Reload(); }

void Model::SyncURDF(const std::string& template_urdf_path) { impl_->SyncURDF(template_urdf_path); }

std::uint64_t Model::SyncKinematicsYAML(const std::string& template_yaml_path) {
  return impl_->SyncKinematicsYAML(template_yaml_path);
}

void Model::Update(const std::vector<double>& positions, const std::vector<double>& velocities) {
  // Uses the tree's DoF, which Reload has made equal to the robot's.
  const auto dof = static_cast<std::int32_t>(impl_->multibody_->dof());
  if (static_cast<std::int32_t>(positions.size()) != dof) {
    throw std::invalid_argument(
        "[orvane::zkt::Model::Update] Size of input vector [positions] does not match robot DoF");
  }
  if (static_cast<std::int32_t>(velocities.size()) != dof) {
    throw std::invalid_argument(
        "[orvane::zkt::Model::Update] Size of input vector [velocities] does not match robot DoF");
  }
  // coord_to_joint_ sends coordinate i to the body whose joint takes the tree's
  // coordinate i, so the vectors are copied as they come.
  auto& config = impl_->config_;
  // The coordinate map is the identity on indices, so joint i is coordinate i.
  for (std::int32_t i = 0; i < dof; ++i) {
    config.q(i) = positions[i];
    config.dq(i) = velocities[i];
  }
  // Only the link poses are cached. The dynamics queries read q and dq straight from config_.
  impl_->multibody_->ForwardKinematics(config);
}

Eigen::MatrixXd Model::M() {
  Eigen::MatrixXd out;
  impl_->multibody_->Mass(impl_->config_, out);
  return out;
}

Eigen::MatrixXd Model::C() {
  Eigen::MatrixXd out;
  impl_->multibody_->CoriolisMatrix(impl_->config_, out);
  return out;
}

Eigen::VectorXd Model::g() { return impl_->GravityForce(); }

Eigen::VectorXd Model::c() { return impl_->CoriolisForce(); }

Eigen::MatrixXd Model::J(const std::string& link_name) { return impl_->Jacobian(link_name); }

Eigen::MatrixXd Model::dJ(const std::string& link_name) { return impl_->JacobianDot(link_name); }

Eigen::Isometry3d Model::T(const std::string& link_name) {
  // Reads the pose cached by the last Update. Before any Update, this is the zero-configuration
  // pose made by Reload.
  return ToIsometry(impl_->config_.pose[impl_->Body(link_name, "T")]);
}

// The names come in body-index order, which is the order coord_to_joint_ refers to.
std::vector<std::string> Model::link_names() const { return impl_->multibody_->body_names(); }

std::pair<bool, std::vector<double>> Model::reachable(const std::array<double, 7>& pose,
                                                      const std::vector<double>& seed_positions,
                                                      bool free_orientation) const {
  return impl_->reachable(pose, seed_positions, free_orientation);
}

std::pair<double, double> Model::configuration_score() const {
  std::array<double, 3> first{}, second{};
  // Only the third value of each returned triple is scored.
  if (impl_->client_->wpx_data_rpc_.RequestManipulability(first, second).code != kOk) {
    throw std::runtime_error("[orvane::zkt::Model::configuration_score] No reply from the robot");
  }
  return ConfigurationScores(first[2], second[2]);
}

}  // namespace orvane::zkt
