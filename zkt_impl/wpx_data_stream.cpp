#include "zkt_impl/wpx_data_stream.h"

#include <Eigen/Geometry>

#include <utility>

#include "zkt_impl/float_arrays.h"
#include "zkt_impl/worker_subscriber.h"

namespace orvane::zkt_impl {
namespace {

void Widen(const std::vector<float>& from, std::vector<double>& to) {
  to.resize(from.size());  // reuses the storage when the joint count is unchanged
  for (std::size_t i = 0; i < from.size(); ++i) to[i] = static_cast<double>(from[i]);
}

void Rotate(const Eigen::Matrix3d& r, const std::array<double, 6>& in, std::array<double, 6>& out) {
  const Eigen::Vector3d force = r * Eigen::Vector3d(in[0], in[1], in[2]);
  const Eigen::Vector3d moment = r * Eigen::Vector3d(in[3], in[4], in[5]);
  for (int i = 0; i < 3; ++i) {
    out[i] = force[i];
    out[i + 3] = moment[i];
  }
}

bool Later(const builtin_interfaces::msg::Time& a, const builtin_interfaces::msg::Time& b) {
  return std::make_pair(a.sec(), a.nanosec()) > std::make_pair(b.sec(), b.nanosec());
}

}  // namespace

// No getter may run during or after destruction (the owner's rule: the client
// is destroyed only once its users are gone); a lock here could not change
// that. What the destructor must order is the DDS callback: the reader goes
// before the buffers it writes.
WPXDataStream::~WPXDataStream() { subscriber_.reset(); }

QmvState WPXDataStream::Init(const middleware2::RealtimeUdpNode& node, const std::string& suffix) {
  subscriber_ = detail::MakeWorkerSubscriber<Subscriber>(
      node.participant_, kBasicStreamDataTopic + suffix, [this] { SubCallback(); }, &recv_msg_,
      [](Subscriber& sub) { sub.InitializeRealtimeSocketProfile(); });
  return _MakeQmvState(QmvGeneralState::OK);
}

void WPXDataStream::SubCallback() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only this thread counts, so the count still tells whether latest_msg_
    // is a sample or only the default.
    const bool is_new =
        msg_counter_.load() == 0 || Later(recv_msg_.server_time(), latest_msg_.server_time());
    latest_msg_ = recv_msg_;
    system_state_.store(latest_msg_.system_status().system_state(), std::memory_order_release);
    safety_state_.store(latest_msg_.system_status().safety_state(), std::memory_order_release);
    if (is_new) new_sample_at_.store(std::chrono::steady_clock::now());
  }
  // After the values are stored, so a reader that sees the new count sees them.
  msg_counter_.fetch_add(1);
}

std::uint16_t WPXDataStream::GetSystemState() {
  return system_state_.load(std::memory_order_acquire);
}

int WPXDataStream::SafetyBoardState() { return safety_state_.load(std::memory_order_acquire); }

std::array<bool, 8> WPXDataStream::SafetyInputs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_msg_.system_status().safety_inputs();
}

std::array<bool, 18> WPXDataStream::GetDigitalInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_msg_.system_status().digital_inputs();
}

std::vector<float> WPXDataStream::GetMultiContactForces() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_msg_.joint().link_contact_force();
}

std::vector<float> WPXDataStream::GetMultiContactPos() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_msg_.joint().link_contact_pos();
}

orvane::zkt::RobotStates WPXDataStream::GetRobotStates() {
  // Held through the copy-out: every caller shares robot_states_.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& time = latest_msg_.server_time();
  robot_states_.timestamp = {time.sec(), time.nanosec()};

  const auto& j = latest_msg_.joint();
  auto& s = robot_states_;
  Widen(j.link_position(), s.link_position);
  Widen(j.motor_position(), s.motor_position);
  Widen(j.link_velocity(), s.link_velocity);
  Widen(j.motor_velocity(), s.motor_velocity);
  Widen(j.torque(), s.torque);
  Widen(j.torque_des(), s.torque_des);
  Widen(j.torque_dot(), s.torque_dot);
  Widen(j.torque_ext(), s.torque_ext);
  Widen(j.torque_interact(), s.torque_interact);
  Widen(j.temperature(), s.temperature);

  const auto& c = latest_msg_.cartesian();
  Widen(c.tcp_pose(), s.tcp_pose);
  Widen(c.tcp_velocity(), s.tcp_velocity);
  Widen(c.flange_pose(), s.flange_pose);
  Widen(c.ft_sensor_raw(), s.ft_sensor_raw);
  Widen(c.ext_wrench_in_tcp(), s.ext_wrench_in_tcp);
  Widen(c.ext_wrench_in_tcp_raw(), s.ext_wrench_in_tcp_raw);

  SetExtWrenchInWorld(s);
  return s;
}

void WPXDataStream::SetExtWrenchInWorld(orvane::zkt::RobotStates& states) {
  const auto& p = states.tcp_pose;
  Eigen::Quaterniond q(p[3], p[4], p[5], p[6]);
  // Eigen leaves a quaternion whose squared norm is not positive (zero or NaN)
  // unchanged; the zero quaternion then gives the identity matrix.
  q.normalize();
  const Eigen::Matrix3d r = q.toRotationMatrix();
  Rotate(r, states.ext_wrench_in_tcp, states.ext_wrench_in_world);
  Rotate(r, states.ext_wrench_in_tcp_raw, states.ext_wrench_in_world_raw);
}

}  // namespace orvane::zkt_impl
