#include "sim/sim_arm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/EventLogPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/std_msgs/msg/BoolPubSubTypes.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "middleware2/nodes.h"
#include "sim/dds_endpoints.h"

namespace orvane::sim {

namespace {

using Clock = std::chrono::steady_clock;
using OpRequest = zkt_msgs::msg::RPCRequest;
using OpReply = zkt_msgs::msg::RPCReply;
using DataRequest = orvane_wpx_msgs::msg::RPCRequest;
using DataReply = orvane_wpx_msgs::msg::RPCReply;

constexpr std::size_t kJointListCount = 12;
// Motion commands kept for inspection; the count goes on beyond it.
constexpr std::size_t kMaxKeptMotionCommands = 100000;

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string GenerateUrdf(const std::string& serial, std::size_t joints) {
  std::string urdf = "<?xml version=\"1.0\"?>\n<robot name=\"" + serial + "\">\n";
  auto link = [&](std::size_t i) {
    const std::string name = "link" + std::to_string(i);
    urdf += "  <link name=\"" + name + "\">\n";
    urdf += "    <inertial><origin xyz=\"0 0 0.05\" rpy=\"0 0 0\"/><mass value=\"2.0\"/>"
            "<inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/>"
            "</inertial>\n";
    urdf += "    <collision><geometry><mesh filename=\"package://meshes/collision/" + name +
            ".stl\"/></geometry></collision>\n";
    urdf += "  </link>\n";
  };
  link(0);
  for (std::size_t i = 1; i <= joints; ++i) {
    link(i);
    const char* axis = (i % 2 == 1) ? "0 0 1" : "0 1 0";
    urdf += "  <joint name=\"joint" + std::to_string(i) + "\" type=\"revolute\">\n";
    urdf += "    <parent link=\"link" + std::to_string(i - 1) + "\"/><child link=\"link" +
            std::to_string(i) + "\"/>\n";
    urdf += "    <origin xyz=\"0 0 0.1\" rpy=\"0 0 0\"/><axis xyz=\"" + std::string(axis) +
            "\"/>\n";
    urdf += "    <limit lower=\"-2.8\" upper=\"2.8\" velocity=\"2.0\" effort=\"100\"/>\n";
    urdf += "  </joint>\n";
  }
  urdf += "</robot>\n";
  return urdf;
}

std::string TinyStl(const std::string& name) {
  return "solid " + name +
         "\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 0.01 0 0\n"
         "   vertex 0 0.01 0\n  endloop\n endfacet\nendsolid " +
         name + "\n";
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool IsFlag(int32_t v) { return v == 0 || v == 1; }

template <class Reply>
struct FaultState {
  Fault<Reply> fault;
  int dropped = 0;
};

// What the serving thread does with one request after consulting the faults.
template <class Reply>
struct Plan {
  bool drop = false;
  std::optional<Fault<Reply>> fault;
};

// The two channels name their id differently; the data channel's reply
// carries it in 16 bits.
uint16_t IdOf(const OpRequest& r) { return r.procedure_id(); }
uint16_t IdOf(const DataRequest& r) { return r.request_id(); }
void Echo(OpReply& r, uint32_t id) { r.procedure_id(id); }
void Echo(DataReply& r, uint32_t id) { r.request_id(static_cast<uint16_t>(id)); }

// One request/reply channel as the arm serves it: requests are journalled and
// queued by the reader's callback and answered in order on `thread`.
template <class ReqPubSubT, class RepPubSubT>
struct Channel {
  using Request = typename ReqPubSubT::type;
  using Reply = typename RepPubSubT::type;
  using Handler = std::function<void(const Request&, Reply&)>;

  // guarded by the arm's mutex
  std::vector<Request> journal;
  std::deque<Request> queue;
  std::map<uint16_t, Handler> handlers, defaults;
  std::map<uint16_t, FaultState<Reply>> faults;

  std::atomic<uint64_t> replies{0};
  std::unique_ptr<detail::Writer<RepPubSubT>> reply_writer;
  std::unique_ptr<detail::Reader<ReqPubSubT>> request_reader;
  std::thread thread;
};
using OpChannel = Channel<zkt_msgs::msg::RPCRequestPubSubType, zkt_msgs::msg::RPCReplyPubSubType>;
using DataChannel =
    Channel<orvane_wpx_msgs::msg::RPCRequestPubSubType, orvane_wpx_msgs::msg::RPCReplyPubSubType>;

template <class Reply>
Plan<Reply> TakeFault(std::map<uint16_t, FaultState<Reply>>& faults, uint16_t id) {
  Plan<Reply> plan;
  auto it = faults.find(id);
  if (it == faults.end()) return plan;
  auto& state = it->second;
  if (state.dropped < state.fault.drop_first) {
    ++state.dropped;
    plan.drop = true;
    return plan;
  }
  if (state.fault.times == 0) {
    faults.erase(it);
    return plan;
  }
  plan.fault = state.fault;
  if (state.fault.times > 0 && --state.fault.times == 0) faults.erase(it);
  return plan;
}

}  // namespace

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

class Arm::Impl {
 public:
  Impl(std::string serial, ArmOptions options);
  ~Impl();

  // ---- everything below is guarded by mu_ unless noted ----
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  // Held by the publishing thread from building a sample until it is written,
  // and by the pause calls before mu_, so nothing goes out after a pause returns.
  std::mutex publish_mu_;
  bool stop_ = false;  // guarded; also read by the threads through Wait helpers

  std::string serial_;
  std::string suffix_;
  ArmOptions options_;

  // real-time states
  bool states_paused_ = false;
  uint16_t ctrl_mode_ = 0;
  bool program_running_ = false;
  uint64_t timeliness_failures_ = 0;
  float gripper_width_ = 0, gripper_force_ = 0;
  bool gripper_moving_ = false;
  std::function<void(zkt_msgs::msg::RealtimeStates&)> edit_states_;
  std::atomic<uint64_t> states_published_{0};

  // stream
  bool stream_paused_ = false;
  uint16_t system_state_ = 4;
  int16_t safety_state_ = 12;
  std::array<bool, 8> safety_inputs_{};
  std::array<bool, 18> digital_inputs_{};
  std::array<std::optional<std::size_t>, kJointListCount> list_lengths_{};
  std::function<void(orvane_wpx_msgs::msg::AllBasicStreamData&)> edit_stream_;
  std::atomic<uint64_t> stream_published_{0};

  // joints
  std::vector<float> position_, velocity_, target_, speed_limit_;

  // received
  uint64_t heartbeats_ = 0;
  std::vector<zkt_msgs::msg::MotionCommands> motion_commands_;
  uint64_t motion_command_count_ = 0;

  // request channels: journal, queue, handlers, faults, endpoints, thread
  OpChannel op_;
  DataChannel data_;

  // contents
  std::map<FileKind, std::map<std::string, std::vector<uint8_t>>> files_;
  std::map<std::string, zkt_msgs::msg::ToolParams> tools_;
  std::string active_tool_ = "Flange";
  zkt_msgs::msg::ToolParams calibration_;
  std::map<std::string, Device> devices_;
  std::map<std::string, std::array<float, 7>> work_coords_;
  std::vector<std::string> plans_{"PLAN-Demo", "PLAN-Pick"};
  std::map<std::string, std::string> globals_{{"counter", "0"}, {"speed", "0.5"}};
  std::vector<std::string> primitive_states_{"reachedTarget = 0", "timePeriod = 0.5"};
  std::vector<std::string> plan_info_{"PLAN-Demo", "MainFlow", "Node1", "MainFlow",
                                      "Node1",     "0",        "0.5",   "1"};
  std::vector<float> manipulability_{0.0f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  std::array<bool, 18> digital_outputs_{};
  int32_t velocity_scale_ = 100;

  // ---- DDS (created in the constructor, deleted first in the destructor;
  // the channels' endpoints too) ----
  std::unique_ptr<middleware2::DefaultNode> default_node_;
  std::unique_ptr<middleware2::RealtimeUdpNode> rt_node_;
  std::unique_ptr<detail::Writer<zkt_msgs::msg::RealtimeStatesPubSubType>> states_writer_;
  std::unique_ptr<detail::Writer<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>>
      stream_writer_;
  std::unique_ptr<detail::Reader<std_msgs::msg::BoolPubSubType>> heartbeat_reader_;
  std::unique_ptr<detail::Reader<zkt_msgs::msg::MotionCommandsPubSubType>> motion_reader_;
  std::unique_ptr<detail::Writer<orvane_wpx_msgs::msg::EventLogPubSubType>> log_writer_;
  std::mutex log_write_mu_;

  std::thread publish_thread_;

  // ---- behaviour ----
  void InstallDefaults();
  void CreateEndpoints();
  void DestroyEndpoints();
  void PublishLoop();
  void Step(float dt);
  zkt_msgs::msg::RealtimeStates MakeStates();
  orvane_wpx_msgs::msg::AllBasicStreamData MakeStream();
  // Sleeps until `until` or stop; false on stop. Takes the lock itself.
  bool SleepUntil(Clock::time_point until);
  template <class Writer>
  void AwaitReader(Writer& writer);
  void OnMotionCommand(const zkt_msgs::msg::MotionCommands& m);

  template <class Ch>
  void OpenChannel(Ch& ch, const std::string& base);
  template <class Ch>
  typename Ch::Reply Serve(Ch& ch, const typename Ch::Request& req, bool& drop,
                           std::optional<Fault<typename Ch::Reply>>& fault);
  template <class Ch>
  void ServeLoop(Ch& ch);
  template <class Ch>
  std::vector<typename Ch::Request> Journal(const Ch& ch, std::optional<uint16_t> id) const;
  template <class Ch>
  void SetHandler(Ch& ch, uint16_t id, typename Ch::Handler handler);
  template <class Ch>
  void InjectFault(Ch& ch, uint16_t id, Fault<typename Ch::Reply> fault);

  bool MatchedGroup(unsigned group) const;

  static std::string LongString(const OpRequest& r) { return r.long_string_arg().c_str(); }
  void FileReply(FileKind kind, const OpRequest& req, OpReply& rep);
  void Upload(FileKind kind, const OpRequest& req, OpReply& rep);
  void List(FileKind kind, OpReply& rep);
  // The device that string_args[0] names, in a request of `count` strings;
  // null otherwise. Call with mu_ held.
  const Device* DeviceArg(const OpRequest& req, std::size_t count) const;
};

// ---------------------------------------------------------------------------
// construction

Arm::Impl::Impl(std::string serial, ArmOptions options)
    : serial_(std::move(serial)), options_(std::move(options)) {
  suffix_ = serial_;
  std::replace(suffix_.begin(), suffix_.end(), '-', '_');
  const std::size_t n = options_.joint_count;
  position_.assign(n, 0.0f);
  velocity_.assign(n, 0.0f);
  target_.assign(n, 0.0f);
  speed_limit_.assign(n, options_.max_joint_speed);
  if (!options_.start_enabled) safety_state_ = 72;

  files_[FileKind::kModel][serial_ + ".urdf"] = Bytes(GenerateUrdf(serial_, n));
  for (std::size_t i = 0; i <= n; ++i) {
    const std::string name = "link" + std::to_string(i);
    files_[FileKind::kModel]["meshes/collision/" + name + ".stl"] = Bytes(TinyStl(name));
  }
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
  calibration_ = probe;
  calibration_.name("");

  Device gripper;
  gripper.params = {{"mode", int32_t{1}},
                    {"maxWidth", 0.1f},
                    {"name", std::string("SimGripper")},
                    {"tcpOffset", std::vector<float>{0, 0, 0.12f}},
                    {"fingers", std::vector<std::string>{"left", "right"}}};
  gripper.unsupported_params = {"calibrationTable"};
  devices_["Gripper"] = gripper;
  Device sensor;
  sensor.params = {{"rate", int32_t{1000}}};
  devices_["Sensor"] = sensor;
  work_coords_["WorldOrigin"] = {0, 0, 0, 1, 0, 0, 0};

  InstallDefaults();
  // Publishes everything above to the DDS threads, which lock mu_ before use.
  { std::lock_guard<std::mutex> lock(mu_); }
  CreateEndpoints();
  publish_thread_ = std::thread([this] { PublishLoop(); });
  op_.thread = std::thread([this] { ServeLoop(op_); });
  data_.thread = std::thread([this] { ServeLoop(data_); });
}

Arm::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  publish_thread_.join();
  op_.thread.join();
  data_.thread.join();
  DestroyEndpoints();
}

template <class Ch>
void Arm::Impl::OpenChannel(Ch& ch, const std::string& base) {
  using detail::Reliability;
  ch.reply_writer = std::make_unique<typename decltype(ch.reply_writer)::element_type>(
      default_node_->participant_, base + "_reply",
      detail::WriterQos(Reliability::kReliable, 10, true));
  ch.request_reader = std::make_unique<typename decltype(ch.request_reader)::element_type>(
      default_node_->participant_, base + "_request",
      detail::ReaderQos(Reliability::kReliable, 10, true),
      [this, &ch](const typename Ch::Request& r) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          ch.journal.push_back(r);
          ch.queue.push_back(r);
        }
        cv_.notify_all();
      });
}

void Arm::Impl::CreateEndpoints() {
  using detail::Reliability;
  using detail::ReaderQos;
  using detail::WriterQos;
  try {
    // Shared memory off, as on the robot link's default node.
    default_node_ = std::make_unique<middleware2::DefaultNode>(
        "orvane_sim_default_node", 0, options_.domain_id, options_.whitelist);
    rt_node_ = std::make_unique<middleware2::RealtimeUdpNode>(
        "orvane_sim_rt_udp_node", options_.domain_id, options_.whitelist);
    auto* rt = rt_node_->participant_;
    // Best-effort readers a little deeper than the client's writers keep, so a
    // burst of commands is not thinned out before it is recorded.
    states_writer_ = std::make_unique<detail::Writer<zkt_msgs::msg::RealtimeStatesPubSubType>>(
        rt, "rt/orvane_zkt/rt_states/" + suffix_, WriterQos(Reliability::kBestEffort, 1, false));
    stream_writer_ =
        std::make_unique<detail::Writer<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>>(
            rt, "rt/orvane_wpx/basic_stream_data/" + suffix_,
            WriterQos(Reliability::kBestEffort, 1, false));
    heartbeat_reader_ = std::make_unique<detail::Reader<std_msgs::msg::BoolPubSubType>>(
        rt, "rt/orvane_zkt/heartbeat/" + suffix_, ReaderQos(Reliability::kBestEffort, 16, false),
        [this](const std_msgs::msg::Bool&) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            ++heartbeats_;
          }
          cv_.notify_all();
        });
    motion_reader_ = std::make_unique<detail::Reader<zkt_msgs::msg::MotionCommandsPubSubType>>(
        rt, "rt/orvane_zkt/motion_commands/" + suffix_,
        ReaderQos(Reliability::kBestEffort, 64, false),
        [this](const zkt_msgs::msg::MotionCommands& m) { OnMotionCommand(m); });
    OpenChannel(op_, "rt/orvane_zkt/RPC/" + suffix_);
    OpenChannel(data_, "rt/orvane_wpx/non_stream_rpc/" + suffix_);
    log_writer_ = std::make_unique<detail::Writer<orvane_wpx_msgs::msg::EventLogPubSubType>>(
        default_node_->participant_, "rt/orvane_wpx/robot_log/" + suffix_,
        WriterQos(Reliability::kReliable, 10, false));
  } catch (...) {
    DestroyEndpoints();
    throw;
  }
}

void Arm::Impl::DestroyEndpoints() {
  // Readers first: their callbacks use the rest of the object.
  data_.request_reader.reset();
  op_.request_reader.reset();
  motion_reader_.reset();
  heartbeat_reader_.reset();
  log_writer_.reset();
  data_.reply_writer.reset();
  op_.reply_writer.reset();
  stream_writer_.reset();
  states_writer_.reset();
  rt_node_.reset();
  default_node_.reset();
}

// ---------------------------------------------------------------------------
// periodic publishing and the joint integrator

bool Arm::Impl::SleepUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_until(lock, until, [this] { return stop_; });
}

void Arm::Impl::Step(float dt) {
  for (std::size_t i = 0; i < position_.size(); ++i) {
    const float error = target_[i] - position_[i];
    const float max_step = speed_limit_[i] * dt;
    const float step = std::fabs(error) <= max_step ? error : std::copysign(max_step, error);
    position_[i] += step;
    velocity_[i] = dt > 0 ? step / dt : 0.0f;
  }
}

zkt_msgs::msg::RealtimeStates Arm::Impl::MakeStates() {
  zkt_msgs::msg::RealtimeStates s;
  s.system_status().program_running(program_running_);
  s.system_status().timeliness_failures(timeliness_failures_);
  s.system_status().ctrl_mode(ctrl_mode_);
  s.gripper_states().width(gripper_width_);
  s.gripper_states().force(gripper_force_);
  s.gripper_states().is_moving(gripper_moving_);
  if (edit_states_) edit_states_(s);
  return s;
}

orvane_wpx_msgs::msg::AllBasicStreamData Arm::Impl::MakeStream() {
  orvane_wpx_msgs::msg::AllBasicStreamData d;
  auto& st = d.system_status();
  st.system_state(system_state_);
  st.safety_state(safety_state_);
  st.safety_inputs(safety_inputs_);
  st.digital_inputs(digital_inputs_);
  const std::size_t n = position_.size();
  const std::vector<float> zeros(n, 0.0f);
  auto& j = d.joint();
  std::array<std::vector<float>*, kJointListCount> lists = {
      &j.link_position(),   &j.motor_position(), &j.link_velocity(),    &j.motor_velocity(),
      &j.torque(),          &j.torque_dot(),     &j.torque_ext(),       &j.torque_interact(),
      &j.torque_des(),      &j.temperature(),    &j.link_contact_force(), &j.link_contact_pos()};
  const std::vector<float> temperature(n, 30.0f);
  const std::array<const std::vector<float>*, kJointListCount> values = {
      &position_, &position_, &velocity_, &velocity_, &zeros, &zeros,
      &zeros,     &zeros,     &zeros,     &temperature, &zeros, &zeros};
  for (std::size_t k = 0; k < kJointListCount; ++k) {
    *lists[k] = *values[k];
    if (list_lengths_[k]) lists[k]->resize(*list_lengths_[k], 0.0f);
  }
  auto& c = d.cartesian();
  c.tcp_pose({0.4f, 0.0f, 0.6f, 1.0f, 0.0f, 0.0f, 0.0f});
  c.flange_pose({0.4f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f});
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(now);
  d.server_time().sec(static_cast<int32_t>(sec.count()));
  d.server_time().nanosec(
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - sec).count()));
  if (edit_stream_) edit_stream_(d);
  return d;
}

void Arm::Impl::PublishLoop() {
  const auto period = [](double hz) {
    return hz > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz))
                  : Clock::duration::max();
  };
  const Clock::duration states_period = period(options_.states_rate_hz);
  const Clock::duration stream_period = period(options_.stream_rate_hz);
  // The integrator runs at least every 10 ms even when nothing is published.
  const Clock::duration tick =
      std::min({states_period, stream_period,
                std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(10))});
  auto last = Clock::now();
  auto next_states = last, next_stream = last, next_tick = last;
  while (true) {
    const auto now = Clock::now();
    std::optional<zkt_msgs::msg::RealtimeStates> states;
    std::optional<orvane_wpx_msgs::msg::AllBasicStreamData> stream;
    std::unique_lock<std::mutex> publishing(publish_mu_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
      Step(std::chrono::duration<float>(now - last).count());
      last = now;
      if (states_period != Clock::duration::max() && now >= next_states) {
        next_states += states_period;
        if (next_states < now) next_states = now + states_period;  // don't burst after a stall
        if (!states_paused_) states = MakeStates();
      }
      if (stream_period != Clock::duration::max() && now >= next_stream) {
        next_stream += stream_period;
        if (next_stream < now) next_stream = now + stream_period;
        if (!stream_paused_) stream = MakeStream();
      }
    }
    if (states && states_writer_->Write(*states)) ++states_published_;
    if (stream && stream_writer_->Write(*stream)) ++stream_published_;
    publishing.unlock();
    next_tick += tick;
    if (next_tick < Clock::now()) next_tick = Clock::now();
    if (!SleepUntil(next_tick)) return;
  }
}

void Arm::Impl::OnMotionCommand(const zkt_msgs::msg::MotionCommands& m) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++motion_command_count_;
    if (motion_commands_.size() < kMaxKeptMotionCommands) motion_commands_.push_back(m);
    const auto& jc = m.joint_commands();
    const std::size_t n = position_.size();
    if (jc.position().size() == n) {
      target_ = jc.position();
      for (std::size_t i = 0; i < n; ++i) {
        float limit = options_.max_joint_speed;
        if (jc.max_vel().size() == n && jc.max_vel()[i] > 0) limit = std::min(limit, jc.max_vel()[i]);
        speed_limit_[i] = limit;
      }
    }
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------------------
// request channels

template <class Writer>
void Arm::Impl::AwaitReader(Writer& writer) {
  // A reply written before the client's reader matched would be lost.
  const auto until = Clock::now() + options_.match_wait;
  while (writer.matched() == 0 && Clock::now() < until) {
    if (!SleepUntil(Clock::now() + std::chrono::milliseconds(5))) return;
  }
}

template <class Ch>
typename Ch::Reply Arm::Impl::Serve(Ch& ch, const typename Ch::Request& req, bool& drop,
                                    std::optional<Fault<typename Ch::Reply>>& fault) {
  const uint16_t id = IdOf(req);
  typename Ch::Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto plan = TakeFault(ch.faults, id);
    drop = plan.drop;
    fault = std::move(plan.fault);
    auto it = ch.handlers.find(id);
    if (it != ch.handlers.end()) {
      handler = it->second;
    } else if ((it = ch.defaults.find(id)) != ch.defaults.end()) {
      handler = it->second;
    }
  }
  typename Ch::Reply rep;
  Echo(rep, id);
  rep.success(true);
  if (drop) return rep;
  if (handler) {
    // A throwing handler must not end the serving thread; it refuses instead.
    try {
      handler(req, rep);
    } catch (const std::exception&) {
      rep.success(false);
    }
  } else {
    rep.success(false);
  }
  if (fault) {
    if (fault->fail) rep.success(false);
    if (fault->echo_id) Echo(rep, *fault->echo_id);
    if (fault->edit) fault->edit(rep);
  }
  return rep;
}

template <class Ch>
void Arm::Impl::ServeLoop(Ch& ch) {
  while (true) {
    typename Ch::Request req;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this, &ch] { return stop_ || !ch.queue.empty(); });
      if (stop_) return;
      req = std::move(ch.queue.front());
      ch.queue.pop_front();
    }
    bool drop = false;
    std::optional<Fault<typename Ch::Reply>> fault;
    auto rep = Serve(ch, req, drop, fault);
    if (drop) continue;
    if (fault && fault->delay.count() > 0 && !SleepUntil(Clock::now() + fault->delay)) return;
    AwaitReader(*ch.reply_writer);
    const int copies = (fault && fault->reply_twice) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      if (ch.reply_writer->Write(rep)) ++ch.replies;
    }
  }
}

template <class Ch>
std::vector<typename Ch::Request> Arm::Impl::Journal(const Ch& ch,
                                                     std::optional<uint16_t> id) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!id) return ch.journal;
  std::vector<typename Ch::Request> out;
  for (const auto& r : ch.journal) {
    if (IdOf(r) == *id) out.push_back(r);
  }
  return out;
}

template <class Ch>
void Arm::Impl::SetHandler(Ch& ch, uint16_t id, typename Ch::Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  if (handler) {
    ch.handlers[id] = std::move(handler);
  } else {
    ch.handlers.erase(id);
  }
}

template <class Ch>
void Arm::Impl::InjectFault(Ch& ch, uint16_t id, Fault<typename Ch::Reply> fault) {
  std::lock_guard<std::mutex> lock(mu_);
  ch.faults[id] = FaultState<typename Ch::Reply>{std::move(fault), 0};
}

bool Arm::Impl::MatchedGroup(unsigned group) const {
  switch (group) {
    case kStates: return states_writer_->matched() > 0;
    case kStream: return stream_writer_->matched() > 0;
    case kRobotLog: return log_writer_->matched() > 0;
    case kHeartbeat: return heartbeat_reader_->matched() > 0;
    case kMotionCommands: return motion_reader_->matched() > 0;
    case kOperations: return op_.request_reader->matched() > 0 && op_.reply_writer->matched() > 0;
    case kData: return data_.request_reader->matched() > 0 && data_.reply_writer->matched() > 0;
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// default handlers

void Arm::Impl::FileReply(FileKind kind, const OpRequest& req, OpReply& rep) {
  const std::string name = LongString(req);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_[kind].find(name);
  if (it == files_[kind].end()) {
    rep.success(false);
    return;
  }
  rep.string_container({name});
  rep.int_container({static_cast<int32_t>(Crc32(it->second))});
  rep.raw_bytes_container(it->second);
}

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

void Arm::Impl::List(FileKind kind, OpReply& rep) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [name, bytes] : files_[kind]) rep.string_container().push_back(name);
}

const Device* Arm::Impl::DeviceArg(const OpRequest& req, std::size_t count) const {
  if (req.string_args().size() != count) return nullptr;
  auto it = devices_.find(req.string_args()[0]);
  return it == devices_.end() ? nullptr : &it->second;
}

void Arm::Impl::InstallDefaults() {
  auto& op = op_.defaults;
  const std::size_t dof = options_.joint_count;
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
  op[5] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kModel, q, r); };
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
  op[34] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tools_.find(active_tool_);
    if (it == tools_.end()) {
      r.success(false);
      return;
    }
    r.tool_params(it->second);
    r.tool_params().name(active_tool_);
  };
  op[35] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tools_.find(q.tool_params().name());
    if (it == tools_.end()) {
      r.success(false);
      return;
    }
    r.tool_params(it->second);
    r.tool_params().name(it->first);
  };
  op[37] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    r.tool_params(calibration_);
  };
  op[40] = [this](const OpRequest&, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, device] : devices_) r.string_container().push_back(name);
  };
  op[41] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = devices_.find(LongString(q));
    if (it == devices_.end() || q.int_args().size() != 1 || !IsFlag(q.int_args()[0])) {
      r.success(false);
      return;
    }
    it->second.enabled = q.int_args()[0] == 1;
  };
  op[42] = [this](const OpRequest& q, OpReply& r) {  // device commands
    // An empty command (three empty lists) is valid too.
    const std::size_t n = q.string_args().size();
    bool valid = q.int_args().size() == n && q.float_args().size() == n;
    for (const auto& s : q.string_args()) {
      const auto has = [&s](const std::string& tail) {
        return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
      };
      valid = valid && (has("<bool>") || has("<int>") || has("<double>"));
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!valid || devices_.count(LongString(q)) == 0) r.success(false);
  };
  op[43] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const Device* d = DeviceArg(q, 1);
    if (d == nullptr) {
      r.success(false);
      return;
    }
    for (const auto& [name, value] : d->params) r.string_container().push_back(name);
    for (const auto& name : d->unsupported_params) r.string_container().push_back(name);
  };
  op[44] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const Device* d = DeviceArg(q, 2);
    if (d == nullptr) {
      r.success(false);
      return;
    }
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
  op[45] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const Device* d = DeviceArg(q, 1);
    if (d == nullptr) {
      r.success(false);
      return;
    }
    r.int_container({d->enabled ? 1 : 0, d->connected ? 1 : 0});
  };
  op[53] = [this](const OpRequest& q, OpReply& r) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = q.string_args().size() == 1 ? work_coords_.find(q.string_args()[0]) : work_coords_.end();
    if (it == work_coords_.end()) {
      r.success(false);
      return;
    }
    r.float_container(std::vector<float>(it->second.begin(), it->second.end()));
  };
  op[60] = [this](const OpRequest&, OpReply& r) { List(FileKind::kTrajectory, r); };
  op[61] = [this](const OpRequest& q, OpReply& r) { Upload(FileKind::kTrajectory, q, r); };
  op[62] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kTrajectory, q, r); };
  op[63] = [this](const OpRequest&, OpReply& r) { List(FileKind::kProject, r); };
  op[64] = [this](const OpRequest& q, OpReply& r) { Upload(FileKind::kProject, q, r); };
  op[65] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kProject, q, r); };
  op[66] = [this](const OpRequest& q, OpReply& r) { FileReply(FileKind::kModel, q, r); };
  op[70] = floats(12);
  op[71] = floats(2 * dof);
  op[72] = floats(6);
  op[73] = floats(dof);
  op[74] = floats(3);
  op[75] = floats(dof);
  op[76] = floats(dof);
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

namespace {
template <class Pred>
bool WaitFor(std::mutex& mu, std::condition_variable& cv, std::chrono::milliseconds timeout,
             Pred pred) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, timeout, pred);
}
}  // namespace

Arm::Arm(std::string serial, ArmOptions options)
    : impl_(std::make_unique<Impl>(std::move(serial), std::move(options))) {}
Arm::~Arm() = default;

const std::string& Arm::serial() const { return impl_->serial_; }
const std::string& Arm::topic_suffix() const { return impl_->suffix_; }
const ArmOptions& Arm::options() const { return impl_->options_; }

bool Arm::WaitMatched(unsigned endpoints, std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  while (true) {
    bool all = true;
    for (unsigned bit = 1; bit <= kData; bit <<= 1) {
      if ((endpoints & bit) && !impl_->MatchedGroup(bit)) all = false;
    }
    if (all) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#define ORV_SIM_LOCKED std::lock_guard<std::mutex> lock(impl_->mu_)

#define ORV_SIM_PAUSE_LOCKED                                           \
  std::lock_guard<std::mutex> publishing(impl_->publish_mu_);          \
  ORV_SIM_LOCKED

void Arm::PauseStates() { ORV_SIM_PAUSE_LOCKED; impl_->states_paused_ = true; }
void Arm::ResumeStates() { ORV_SIM_LOCKED; impl_->states_paused_ = false; }
void Arm::SetControlMode(uint16_t mode) { ORV_SIM_LOCKED; impl_->ctrl_mode_ = mode; }
uint16_t Arm::control_mode() const { ORV_SIM_LOCKED; return impl_->ctrl_mode_; }
void Arm::SetProgramRunning(bool running) { ORV_SIM_LOCKED; impl_->program_running_ = running; }
bool Arm::program_running() const { ORV_SIM_LOCKED; return impl_->program_running_; }
void Arm::SetTimelinessFailures(uint64_t count) { ORV_SIM_LOCKED; impl_->timeliness_failures_ = count; }
void Arm::AddTimelinessFailures(uint64_t count) { ORV_SIM_LOCKED; impl_->timeliness_failures_ += count; }
uint64_t Arm::timeliness_failures() const { ORV_SIM_LOCKED; return impl_->timeliness_failures_; }
void Arm::SetGripper(float width, float force, bool is_moving) {
  ORV_SIM_LOCKED;
  impl_->gripper_width_ = width;
  impl_->gripper_force_ = force;
  impl_->gripper_moving_ = is_moving;
}
void Arm::EditStates(std::function<void(zkt_msgs::msg::RealtimeStates&)> edit) {
  ORV_SIM_LOCKED;
  impl_->edit_states_ = std::move(edit);
}
uint64_t Arm::states_published() const { return impl_->states_published_.load(); }

void Arm::PauseStream() { ORV_SIM_PAUSE_LOCKED; impl_->stream_paused_ = true; }
void Arm::ResumeStream() { ORV_SIM_LOCKED; impl_->stream_paused_ = false; }
void Arm::SetSystemState(uint16_t state) { ORV_SIM_LOCKED; impl_->system_state_ = state; }
void Arm::SetSafetyState(int16_t state) { ORV_SIM_LOCKED; impl_->safety_state_ = state; }
void Arm::SetSafetyInput(std::size_t index, bool value) {
  ORV_SIM_LOCKED;
  impl_->safety_inputs_.at(index) = value;
}
void Arm::SetDigitalInput(std::size_t index, bool value) {
  ORV_SIM_LOCKED;
  impl_->digital_inputs_.at(index) = value;
}
void Arm::SetListLength(JointList list, std::optional<std::size_t> length) {
  ORV_SIM_LOCKED;
  impl_->list_lengths_.at(static_cast<std::size_t>(list)) = length;
}
void Arm::EditStream(std::function<void(orvane_wpx_msgs::msg::AllBasicStreamData&)> edit) {
  ORV_SIM_LOCKED;
  impl_->edit_stream_ = std::move(edit);
}
uint64_t Arm::stream_published() const { return impl_->stream_published_.load(); }

std::vector<float> Arm::joint_positions() const { ORV_SIM_LOCKED; return impl_->position_; }
void Arm::SetJointPositions(const std::vector<float>& positions) {
  ORV_SIM_LOCKED;
  if (positions.size() != impl_->position_.size()) {
    throw std::invalid_argument("[orvane::sim::Arm] joint position count differs from joint_count");
  }
  impl_->position_ = positions;
  impl_->target_ = positions;
}

bool Arm::PublishEvent(const orvane_wpx_msgs::msg::EventLog& event) {
  orvane_wpx_msgs::msg::EventLog copy = event;
  std::lock_guard<std::mutex> lock(impl_->log_write_mu_);
  return impl_->log_writer_->Write(copy);
}

bool Arm::PublishEvent(uint16_t level, int32_t id, const std::string& description,
                       const std::string& consequences, const std::string& probable_causes,
                       const std::string& recommended_actions) {
  orvane_wpx_msgs::msg::EventLog event;
  event.level(level);
  event.id(id);
  event.description(description);
  event.consequences(consequences);
  event.probable_causes(probable_causes);
  event.recommended_actions(recommended_actions);
  return PublishEvent(event);
}

uint64_t Arm::heartbeat_count() const { ORV_SIM_LOCKED; return impl_->heartbeats_; }
std::vector<zkt_msgs::msg::MotionCommands> Arm::motion_commands() const {
  ORV_SIM_LOCKED;
  return impl_->motion_commands_;
}
uint64_t Arm::motion_command_count() const { ORV_SIM_LOCKED; return impl_->motion_command_count_; }
bool Arm::WaitForHeartbeats(uint64_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(impl_->mu_, impl_->cv_, timeout, [&] { return impl_->heartbeats_ >= count; });
}
bool Arm::WaitForMotionCommands(uint64_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(impl_->mu_, impl_->cv_, timeout,
                 [&] { return impl_->motion_command_count_ >= count; });
}

std::vector<zkt_msgs::msg::RPCRequest> Arm::OperationRequests() const {
  return impl_->Journal(impl_->op_, std::nullopt);
}
std::vector<zkt_msgs::msg::RPCRequest> Arm::OperationRequests(uint16_t procedure_id) const {
  return impl_->Journal(impl_->op_, procedure_id);
}
std::vector<orvane_wpx_msgs::msg::RPCRequest> Arm::DataRequests() const {
  return impl_->Journal(impl_->data_, std::nullopt);
}
std::vector<orvane_wpx_msgs::msg::RPCRequest> Arm::DataRequests(uint16_t request_id) const {
  return impl_->Journal(impl_->data_, request_id);
}
uint64_t Arm::operation_replies_sent() const { return impl_->op_.replies.load(); }
uint64_t Arm::data_replies_sent() const { return impl_->data_.replies.load(); }
bool Arm::WaitForOperationRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(impl_->mu_, impl_->cv_, timeout,
                 [&] { return impl_->op_.journal.size() >= count; });
}
bool Arm::WaitForDataRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitFor(impl_->mu_, impl_->cv_, timeout,
                 [&] { return impl_->data_.journal.size() >= count; });
}
void Arm::ClearJournal() {
  ORV_SIM_LOCKED;
  impl_->op_.journal.clear();
  impl_->data_.journal.clear();
}

void Arm::SetOperationHandler(uint16_t procedure_id, OperationHandler handler) {
  impl_->SetHandler(impl_->op_, procedure_id, std::move(handler));
}
void Arm::SetDataHandler(uint16_t request_id, DataHandler handler) {
  impl_->SetHandler(impl_->data_, request_id, std::move(handler));
}
void Arm::InjectOperationFault(uint16_t procedure_id, OperationFault fault) {
  impl_->InjectFault(impl_->op_, procedure_id, std::move(fault));
}
void Arm::InjectDataFault(uint16_t request_id, DataFault fault) {
  impl_->InjectFault(impl_->data_, request_id, std::move(fault));
}
void Arm::ClearFaults() {
  ORV_SIM_LOCKED;
  impl_->op_.faults.clear();
  impl_->data_.faults.clear();
}

void Arm::PutFile(FileKind kind, const std::string& name, std::vector<uint8_t> contents) {
  ORV_SIM_LOCKED;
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
void Arm::SetActiveTool(const std::string& name) { ORV_SIM_LOCKED; impl_->active_tool_ = name; }
void Arm::SetCalibrationResult(const zkt_msgs::msg::ToolParams& params) {
  ORV_SIM_LOCKED;
  impl_->calibration_ = params;
}
void Arm::PutDevice(const std::string& name, Device device) {
  ORV_SIM_LOCKED;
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
void Arm::SetPlans(std::vector<std::string> names) { ORV_SIM_LOCKED; impl_->plans_ = std::move(names); }
void Arm::SetGlobalVariable(const std::string& name, const std::string& value_text) {
  ORV_SIM_LOCKED;
  impl_->globals_[name] = value_text;
}
std::map<std::string, std::string> Arm::global_variables() const {
  ORV_SIM_LOCKED;
  return impl_->globals_;
}
void Arm::SetPrimitiveStates(std::vector<std::string> entries) {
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
std::array<bool, 18> Arm::digital_outputs() const { ORV_SIM_LOCKED; return impl_->digital_outputs_; }
int32_t Arm::velocity_scale() const { ORV_SIM_LOCKED; return impl_->velocity_scale_; }

#undef ORV_SIM_LOCKED

}  // namespace orvane::sim
