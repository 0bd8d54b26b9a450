// Robot: construction, identity and robot information.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt {

namespace {

constexpr std::array<double, 6> kCartesianStiffnessTalvo4 = {10000, 10000, 10000, 1500, 1500, 1500};
constexpr std::array<double, 6> kCartesianStiffnessTalvo10 = {20000, 20000, 20000, 3000, 3000, 3000};
// Unlike the other two tables, the last three entries here are zero.
constexpr std::array<double, 6> kCartesianStiffnessBrevanton = {15000, 15000, 15000, 0, 0, 0};

// Nominal stiffness of the models that can be driven (index 1 to 9).
struct ModelStiffness {
  // Points at tables that live for the whole program, so copying a ModelStiffness copies no data.
  const std::array<double, 6>* cartesian;
  const std::vector<double>* joints;
};

// Returns false for UNKNOWN and for any model without a case, such as SARQUELH. The constructor
// accepts that model, but InitRobotInfo then throws "Unsupported robot model".
bool NominalStiffness(Robot::Impl::RobotModel model, ModelStiffness& out) {
  using M = Robot::Impl::RobotModel;
  switch (model) {
    case M::TALVO4:
    case M::TALVO4S:
    case M::TALVO4R:
    case M::TALVO4SR:
    case M::TALVO4M:
      out = {&kCartesianStiffnessTalvo4, &kNominalJointStiffnessModels1To5};
      return true;
    case M::TALVO10:
    case M::TALVO10S:
      out = {&kCartesianStiffnessTalvo10, &kNominalJointStiffnessModels6To7};
      return true;
    case M::BREVANTON:
      out = {&kCartesianStiffnessBrevanton, &kNominalJointStiffnessModel8};
      return true;
    // Shares the Talvo4 Cartesian table but uses its own joint table.
    case M::SARQUELL:
      out = {&kCartesianStiffnessTalvo4, &kNominalJointStiffnessModel9};
      return true;
    default:
      return false;
  }
}

}  // namespace

// "Talvo4_ 0012" becomes "Talvo4-0012". Only the plain space character is dropped; tabs and other
// blanks stay.
std::string NormalisedSerialNumber(const std::string& serial_number) {
  std::string normalised;
  for (char c : serial_number) {
    if (c != ' ') normalised.push_back(c == '_' ? '-' : c);
  }
  return normalised;
}

Robot::Impl::Impl(const std::string& serial_number,
                  const std::vector<std::string>& network_interface_whitelist, bool verbose,
                  bool lite)
    : model_names_{"Unknown", "Talvo4",    "Talvo4s",  "Talvo4R",  "Talvo4sR", "Talvo4M",
                   "Talvo10", "Talvo10s", "Brevanton", "SarquelL", "SarquelH"},
      verbose_(verbose),
      lite_(lite) {
  if (verbose_) spdlog::info("| | | | | | | | | |  Orvane ZKT {}  | | | | | | | | | |", kClientVersion);
  if (lite_) spdlog::warn("[orvane::zkt::Robot] This lite instance has limited functionalities");

  // The serial number stands in the messages below, which Python reads as
  // UTF-8.
  checks::Utf8("[orvane::zkt::Robot] ", serial_number, "serial_number");
  // Exactly one separator of either kind, counted on the text as passed.
  const auto separators = std::count_if(serial_number.begin(), serial_number.end(),
                                        [](char c) { return c == '_' || c == '-'; });
  // "Talvo4-12_3" has two separators and "Talvo4 12" has none, so both are refused here before any
  // connection is made.
  if (separators != 1) {
    throw std::invalid_argument("[orvane::zkt::Robot] Format of the provided robot serial number [" +
                                serial_number + "] is invalid");
  }
  const std::string normalised = NormalisedSerialNumber(serial_number);

  // Because exactly one separator passed the check, this is everything before it, e.g. "Talvo10s"
  // from "Talvo10s_0042". The match below is exact and case-sensitive. It starts at TALVO4, so the
  // text "Unknown" never selects a model.
  const std::string model_text = normalised.substr(0, normalised.find('-'));
  for (int i = TALVO4; i <= SARQUELH; ++i) {
    if (model_text == model_names_[static_cast<std::size_t>(i)]) {
      robot_model_ = static_cast<RobotModel>(i);
      break;
    }
  }
  if (robot_model_ == UNKNOWN) {
    throw std::logic_error("[orvane::zkt::Robot] Robot model [" + model_text + "] is not supported");
  }

  client_ = std::make_shared<zkt_impl::ZKTClient>(network_interface_whitelist, verbose_);
  // The client gets the normalised serial number, so "Talvo4_0012" and "Talvo4-0012" reach the
  // same arm.
  client_->Init(normalised, lite_);

  std::string server_version;
  if (client_->operations_rpc_.RequestServerVersion(server_version).code != 100000) {
    throw std::runtime_error("[orvane::zkt::Robot] Failed to sync server version");
  }
  // Only an exact match with kClientVersion is accepted; any other server version is refused.
  if (server_version != kClientVersion) {
    throw std::logic_error("[orvane::zkt::Robot] Version of this client is incompatible with robot [" +
                           normalised + "]");
  }

  // Must come after the client exists and the version check, because it asks the server through
  // client_.
  InitRobotInfo(robot_model_, normalised, info_);
  if (verbose_) spdlog::info("[orvane::zkt::Robot] Initialization complete");
}

Robot::Impl::~Impl() = default;

void Robot::Impl::InitRobotInfo(RobotModel model, const std::string& serial_number,
                                RobotInfo& info) {
  // The server fills info first. The serial number and model name are then overwritten with the
  // client's normalised text and its own model name.
  if (client_->operations_rpc_.RequestRobotInfo(info).code != 100000) {
    throw std::runtime_error("[orvane::zkt::Robot] Failed to obtain robot information");
  }
  info.serial_number = serial_number;
  info.model_name = model_names_[static_cast<std::size_t>(model)];
  // External axes first: their stiffness has no upper bound.
  info.K_q_nom.assign(info.DoF_e, std::numeric_limits<double>::infinity());

  ModelStiffness nominal{};
  if (!NominalStiffness(model, nominal)) {
    throw std::logic_error("[orvane::zkt::Robot] Unsupported robot model");
  }
  info.K_x_nom = *nominal.cartesian;
  // Every per-joint check reads K_q_nom up to DoF: a model whose stiffness
  // list does not cover the reported arm joints cannot be driven safely.
  if (nominal.joints->size() != info.DoF_m) {
    throw std::logic_error("[orvane::zkt::Robot] Robot model [" + info.model_name + "] has " +
                           std::to_string(nominal.joints->size()) +
                           " nominal joint stiffness values but the robot reports " +
                           std::to_string(info.DoF_m) + " arm joints");
  }
  // K_q_nom ends up as DoF_e infinite entries followed by the model's DoF_m nominal values. For
  // example, one external axis and seven arm joints give eight entries, with index 0 infinite.
  info.K_q_nom.insert(info.K_q_nom.end(), nominal.joints->begin(), nominal.joints->end());

  const double epsilon = std::numeric_limits<double>::epsilon();
  // Each limit's magnitude must be at least machine epsilon. Zero and NaN throw, while an infinite
  // limit passes.
  for (std::size_t i = 0; i < info.DoF; ++i) {
    for (const auto* limits : {&info.q_min, &info.q_max, &info.dq_max, &info.tau_max}) {
      // Negated so that a NaN limit is refused too.
      if (!(std::fabs((*limits)[i]) >= epsilon)) {
        throw std::logic_error(
            "[orvane::zkt::Robot] One or more robot joint limits received from server are invalid");
      }
    }
  }
}

// Any exception from Impl's constructor propagates, so no Robot is ever built half-connected.
Robot::Robot(const std::string& serial_number,
             const std::vector<std::string>& network_interface_whitelist, bool verbose, bool lite)
    : impl_(std::make_unique<Impl>(serial_number, network_interface_whitelist, verbose, lite)) {}

Robot::~Robot() = default;

// Returns a copy, so later changes to info_ do not reach the caller.
RobotInfo Robot::info() const { return impl_->info_; }
bool Robot::lite() const { return impl_->lite_; }

}  // namespace orvane::zkt
