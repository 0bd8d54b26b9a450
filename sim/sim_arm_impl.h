#pragma once
// Private to the simulated controller: the state behind sim::Arm and the
// pieces shared by its source files, one file per area:
//   sim_arm.cpp         construction, DDS endpoints, request channels, journal
//   sim_publishing.cpp  real-time states, stream data, robot log
//   sim_motion.cpp      joint integrator, heartbeats, motion commands
//   sim_cartesian.cpp   Cartesian commands, the external wrench, held objects
//   sim_path.cpp        the way a Cartesian move takes (planned on its own
//                       thread, and along the line by the steps too)
//   sim_move.cpp        the steps of a Cartesian move along its way
//   sim_kinematics.cpp  forward and inverse kinematics of the URDF's chain
//   sim_operations.cpp  default operation handlers of no other area
//   sim_data.cpp        default data-channel handlers
//   sim_stores.cpp      files, tools, devices, work coordinates
//   sim_modes.cpp       identity, robot information, modes, enabling, faults,
//                       brakes, recovery
//   sim_programs.cpp    plans, primitives, global variables, velocity scale
//                       (their texts read by program_text.cpp)
//   sim_params.cpp      control parameters and digital outputs
// A new area adds its own file with one Install function declared below and
// called by the constructor; it may add its state fields to Impl.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/realtime.h"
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
#include "middleware2/topics.h"
#include "msgs/common/procedure_ids.h"
#include "sim/dds_endpoints.h"
#include "sim/sim_arm.h"
#include "sim/sim_kinematics.h"
#include "sim/sim_move.h"
#include "sim/sim_path.h"
#include "sim/sim_urdf.h"
#include "sim/wire_loss.h"

namespace orvane::sim {

namespace detail {

using Clock = std::chrono::steady_clock;
using OpRequest = zkt_msgs::msg::RPCRequest;
using OpReply = zkt_msgs::msg::RPCReply;
using DataRequest = orvane_wpx_msgs::msg::RPCRequest;
using DataReply = orvane_wpx_msgs::msg::RPCReply;

constexpr std::size_t kJointListCount = 12;

// Motion commands kept for inspection; the count goes on beyond it.
constexpr std::size_t kMaxKeptMotionCommands = 100000;

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// True when `text` is `tail` after at least one character.
inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <class Values>
bool AllFinite(const Values& values) {
  return std::all_of(values.begin(), values.end(), [](auto v) { return std::isfinite(v); });
}
// The arm's own calls refuse a position that is not finite (what), as no
// joint can go there.
template <class Values>
void RequireFinite(const Values& values, const char* what) {
  if (!AllFinite(values)) {
    throw std::invalid_argument(std::string("[orvane::sim::Arm] ") + what + " not finite");
  }
}

inline bool IsFlag(int32_t v) { return v == 0 || v == 1; }
// True when the request's ints are one 0/1 flag.
inline bool OneFlag(const OpRequest& q) {
  return q.int_args().size() == 1 && IsFlag(q.int_args()[0]);
}
// Default handler of the procedures whose arguments are one 0/1 flag.
inline void RequireFlag(const OpRequest& q, OpReply& r) {
  if (!OneFlag(q)) r.success(false);
}

// What an arm received, in arrival order, for the tests to read. It has a
// lock of its own, never the arm's: a copy takes time in proportion to its
// length, and the arm's step must not wait behind one. A deque, so that
// recording an item never moves those recorded before it: in a vector, the
// item that found it full waited for every earlier one (10 KB each for a
// request) to be copied.
template <class T>
class Received {
 public:
  explicit Received(std::size_t kept_at_most = std::numeric_limits<std::size_t>::max())
      : kept_at_most_(kept_at_most) {}

  void Add(const T& item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.size() < kept_at_most_) items_.push_back(item);
    size_ = items_.size();
  }
  // The items for which `keep` is true.
  template <class Keep>
  std::vector<T> Copy(Keep keep) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<T> out;
    for (const T& item : items_) {
      if (keep(item)) out.push_back(item);
    }
    return out;
  }
  std::vector<T> Copy() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {items_.begin(), items_.end()};
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    items_.clear();
    size_ = 0;
  }
  // Takes no lock.
  std::size_t size() const { return size_.load(); }

 private:
  mutable base::PriorityInheritingMutex mu_;
  const std::size_t kept_at_most_;
  std::deque<T> items_;
  std::atomic<std::size_t> size_{0};
};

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
inline uint16_t IdOf(const OpRequest& r) { return r.procedure_id(); }
inline uint16_t IdOf(const DataRequest& r) { return r.request_id(); }
inline void Echo(OpReply& r, uint32_t id) { r.procedure_id(id); }
inline void Echo(DataReply& r, uint32_t id) { r.request_id(static_cast<uint16_t>(id)); }

// One request/reply channel as the arm serves it: requests are journalled and
// queued by the reader's callback and answered in order on `thread`.
template <class ReqPubSubT, class RepPubSubT>
struct Channel {
  using Request = typename ReqPubSubT::type;
  using Reply = typename RepPubSubT::type;
  using Handler = std::function<void(const Request&, Reply&)>;

  Received<Request> journal;
  // guarded by the arm's mutex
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


// The six ranges of a gripper device (sim_gripper.cpp).
struct GripperRanges {
  float min_width, max_width, min_vel, max_vel, min_force, max_force;
};

// The simulated gripper's command in progress: the fingers move toward
// target_width at speed, and report hold_force once they arrive.
struct GripperMotion {
  bool active = false;
  float target_width = 0, speed = 0, hold_force = 0;
};

// Waits on the arm's condition variable until `pred` holds; false on timeout.
template <class Pred>
bool WaitFor(std::mutex& mu, std::condition_variable& cv, std::chrono::milliseconds timeout,
             Pred pred) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, timeout, pred);
}

// A serial number served by an arm of this process, for as long as the arm
// lives. Two arms with one serial would both answer every request.
class ServedSerial {
 public:
  // Throws std::invalid_argument when another arm of this process serves it.
  explicit ServedSerial(const std::string& serial);
  ~ServedSerial();
  ServedSerial(const ServedSerial&) = delete;
  ServedSerial& operator=(const ServedSerial&) = delete;

 private:
  std::string serial_;
};

}  // namespace detail

class Arm::Impl {
 public:
  using Clock = detail::Clock;
  using OpRequest = detail::OpRequest;
  using OpReply = detail::OpReply;
  using DataRequest = detail::DataRequest;
  using DataReply = detail::DataReply;

  Impl(std::string serial, ArmOptions options);
  ~Impl();

  detail::ServedSerial claim_;  // first made, last released

  // ---- everything below is guarded by mu_ unless noted ----
  // The locks that the step and publishing thread, and the serving thread of
  // operation requests, take: at real-time priority (where the process may),
  // each waits for a holder's work only (PriorityInheritingMutex).
  mutable base::PriorityInheritingMutex mu_;
  mutable std::condition_variable cv_;
  // Held by the publishing thread from building a sample until it is written,
  // and by the pause calls before mu_, so nothing goes out after a pause returns.
  base::PriorityInheritingMutex publish_mu_;
  bool stop_ = false;  // guarded; also read by the threads through Wait helpers

  std::string serial_;
  std::string suffix_;
  ArmOptions options_;

  // real-time states
  bool states_paused_ = false;
  uint16_t ctrl_mode_ = 1;  // IDLE, as a controller after start
  bool program_running_ = false;
  uint64_t timeliness_failures_ = 0;
  float gripper_width_ = 0, gripper_force_ = 0;
  bool gripper_moving_ = false;
  detail::GripperMotion gripper_motion_;
  bool gripper_holds_ = false;  // a grasp closed and nothing parted the fingers since
  std::function<void()> gripper_released_;
  std::function<void(zkt_msgs::msg::RealtimeStates&)> edit_states_;
  std::atomic<uint64_t> states_published_{0};
  // Samples built and not yet due, with the time each was built.
  Clock::duration states_lag_{0};
  std::deque<std::pair<Clock::time_point, zkt_msgs::msg::RealtimeStates>> lagging_states_;

  // stream
  bool stream_paused_ = false;
  uint16_t system_state_ = 4;
  int16_t safety_state_ = 12;
  std::array<bool, 8> safety_inputs_{};
  std::array<bool, 18> digital_inputs_{};
  std::array<std::optional<std::size_t>, detail::kJointListCount> list_lengths_{};
  std::function<void(orvane_wpx_msgs::msg::AllBasicStreamData&)> edit_stream_;
  std::atomic<uint64_t> stream_published_{0};

  // joints (sim_motion.cpp), kept within [q_min_, q_max_] at up to dq_max_,
  // the limits the robot information reports
  std::vector<float> position_, velocity_, target_, speed_limit_;
  std::vector<float> q_min_, q_max_, dq_max_, tau_max_;
  // Joints sent beyond a position limit: they stop there with a fault.
  std::vector<bool> beyond_limit_;
  std::unique_ptr<detail::ArmKinematics> kinematics_;

  // tool centre point (sim_cartesian.cpp): the flange, where the joints put
  // it, and its velocity
  std::array<double, 7> tcp_pose_{};
  detail::Twist tcp_velocity_{};
  // The Cartesian move under way, which moves the joints while it lasts, and
  // the last command given (its own, or one that waits for it).
  std::optional<detail::CartesianMove> move_;
  zkt_msgs::msg::CartesianCommands move_command_;
  // A goal that came while the move waited for the planner to take it past
  // the stretch it names: it is the next move once the joints are past it,
  // or sooner, once the line to it goes on from where they have come (as
  // last tried with the joints at `tried`), so that a planner slower than
  // the commands still gets the arm out.
  struct NextMove {
    detail::Pose goal;
    long after;
    std::optional<std::vector<float>> tried;
  };
  std::optional<NextMove> next_move_;
  Arm::WrenchSource wrench_source_;

  // Planning of Cartesian moves (sim_cartesian.cpp): the latest move's way,
  // planned on plan_thread_ with its own kinematics (the solvers keep state
  // while they work), so that no step, and so no sample or answer, waits for
  // a solver; the steps plan only the line's stretches it has not reached.
  // Guarded by plan_mu_, never taken with it: mu_.
  struct PlanJob {
    detail::MoveSpeeds speeds;
    std::shared_ptr<detail::PlannedWay> way;
  };
  base::PriorityInheritingMutex plan_mu_;  // also taken by StartMove, on the step's thread
  std::condition_variable plan_cv_;
  std::optional<PlanJob> plan_job_;
  bool planning_held_ = false;
  std::chrono::milliseconds planning_delay_{0};
  bool plan_stop_ = false;
  std::unique_ptr<detail::ArmKinematics> plan_kinematics_;
  std::thread plan_thread_;

  // received
  uint64_t heartbeats_ = 0;
  detail::Received<zkt_msgs::msg::MotionCommands> motion_commands_{
      detail::kMaxKeptMotionCommands};  // as the journal
  // Counted under mu_, read without it too (motion_command_count()).
  std::atomic<uint64_t> motion_command_count_{0};

  // request channels: journal, queue, handlers, faults, endpoints, thread
  detail::OpChannel op_;
  detail::DataChannel data_;

  // contents
  std::map<FileKind, std::map<std::string, std::vector<uint8_t>>> files_;
  std::map<std::string, zkt_msgs::msg::ToolParams> tools_;
  std::string active_tool_ = "Flange";
  zkt_msgs::msg::ToolParams calibration_;
  std::map<std::string, Device> devices_;
  std::map<std::string, std::array<float, 7>> work_coords_;
  std::vector<std::string> plans_{"PLAN-Demo", "PLAN-Pick"};
  std::map<std::string, std::string> globals_{{"counter", "0"}, {"speed", "0.5"}};
  std::optional<Primitive> primitive_;  // the last one started (21)
  std::vector<std::string> primitive_states_{"reachedTarget = 0", "timePeriod = 0.5"};
  std::vector<std::string> plan_info_{"PLAN-Demo", "MainFlow", "Node1", "MainFlow",
                                      "Node1",     "0",        "0.5",   "1"};
  std::vector<float> manipulability_{0.0f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  std::array<bool, 18> digital_outputs_{};
  int32_t velocity_scale_ = 100;
  std::optional<std::chrono::milliseconds> program_start_delay_{std::chrono::milliseconds(0)};
  std::optional<Clock::time_point> program_start_at_;
  uint16_t program_start_mode_ = 0;  // the mode the program was started in

  // modes, faults (sim_modes.cpp); nullopt: never
  std::optional<std::chrono::milliseconds> idle_stop_time_{std::chrono::milliseconds(0)};
  std::optional<std::chrono::milliseconds> fault_clear_time_{std::chrono::milliseconds(0)};
  // While the joints come to rest after IDLE: time left and the whole ramp (s).
  std::optional<float> idle_stop_left_;
  float idle_stop_total_ = 0;
  std::optional<float> fault_clear_left_;  // while a clear-fault request is pending

  // ---- DDS (created in the constructor, deleted first in the destructor;
  // the channels' endpoints too) ----
  detail::WireLoss wire_loss_;  // of default_node_'s datagrams
  std::unique_ptr<middleware2::DefaultNode> default_node_;
  std::unique_ptr<middleware2::RealtimeUdpNode> rt_node_;
  std::unique_ptr<detail::Writer<zkt_msgs::msg::RealtimeStatesPubSubType>> states_writer_;
  std::unique_ptr<detail::Writer<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>>
      stream_writer_;
  std::unique_ptr<detail::Reader<std_msgs::msg::BoolPubSubType>> heartbeat_reader_;
  std::unique_ptr<detail::Reader<zkt_msgs::msg::MotionCommandsPubSubType>> motion_reader_;
  std::unique_ptr<detail::Writer<orvane_wpx_msgs::msg::EventLogPubSubType>> log_writer_;
  std::mutex log_write_mu_;

  // Steps the joints and publishes; at real-time priority where the process
  // may, as the operation channel's serving thread (real_time_).
  std::thread publish_thread_;
  bool real_time_ = false;  // set once, before the Arm is handed out

  // ---- behaviour ----
  // Areas: each fills its initial contents and its default handlers.
  void InstallOperations();  // sim_operations.cpp
  void InstallData();        // sim_data.cpp
  void InstallStores();      // sim_stores.cpp
  void InstallModes();       // sim_modes.cpp
  void InstallGripper();     // sim_gripper.cpp, after InstallStores
  void InstallProjects();    // sim_projects.cpp, after InstallStores
  void InstallPrograms();    // sim_programs.cpp
  void InstallParams();      // sim_params.cpp
  // Joint count of the joint lists: arm joints and external axes.
  std::size_t dof() const { return options_.joint_count + options_.external_axes; }
  // Advances the timed mode and fault changes by dt seconds; returns the
  // factor (0..1) on the joints' speed limits. Called by Step with mu_ held.
  float StepModes(float dt);
  // Plans and primitives: a start request sets program running now, after
  // the start delay (ProgramTick, run by the publishing thread), or never.
  void StartProgram();
  void ProgramTick(Clock::time_point now);
  void CreateEndpoints();
  void DestroyEndpoints();
  void PublishLoop();
  void Step(float dt);
  void StepGripper(float dt);
  void StartGripperCommand(const detail::GripperRanges& ranges,
                           const std::map<std::string, float>& values);
  // Nothing when the test's edit function threw: the sample is skipped.
  std::optional<zkt_msgs::msg::RealtimeStates> MakeStates();
  // The states sample due at `now`: `built` itself, or with a lag the latest
  // one built at least states_lag_ before `now` (nothing when none is due).
  std::optional<zkt_msgs::msg::RealtimeStates> DueStates(
      Clock::time_point now, std::optional<zkt_msgs::msg::RealtimeStates> built);
  // `time`: when the sample's state was, the time of the step before it.
  std::optional<orvane_wpx_msgs::msg::AllBasicStreamData> MakeStream(
      std::chrono::system_clock::time_point time);
  // Sleeps until `until` or stop; false on stop. Takes the lock itself.
  bool SleepUntil(Clock::time_point until);
  template <class Writer>
  void AwaitReader(Writer& writer);
  void OnMotionCommand(const zkt_msgs::msg::MotionCommands& m);
  // Where the joints go: within their position limits; a joint sent beyond
  // one stops at it, and the arm faults once it arrives there.
  void TargetJoints(const std::vector<float>& targets);
  // The joints stay where they are; any Cartesian move ends, and the goal
  // that waited for it.
  void HoldJoints();
  // The arm stops with a fault (system state 15) that procedure 2 clears:
  // a joint arrived at a position limit it was sent beyond, or a command
  // it cannot carry out. sim_modes.cpp
  void RaiseFault();
  // The joints toward their targets, each at its speed limit times `factor`.
  void StepJoints(float dt, float factor);
  // Cartesian part of the motion (sim_cartesian.cpp), with mu_ held.
  void OnCartesianCommand(const zkt_msgs::msg::CartesianCommands& c);
  // A move from where the joints stand to `goal` at move_command_'s speeds,
  // its way planned beside the steps.
  void StartMove(const detail::Pose& goal);
  // Whether next_move_ starts now: the joints are through where the move
  // waited, or the line to its goal goes on from where they stand.
  bool NextMoveDue();
  void PlanLoop();
  // Moves the joints along the Cartesian move, if one is under way (true).
  bool StepCartesian(float dt, float factor);
  void FillCartesian(orvane_wpx_msgs::msg::BasicCartesianData& c);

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

  // Runs a function a test supplied or overrode (handler, fault edit, states
  // or stream edit). One that throws, whatever it throws, is counted and
  // logged instead of ending the test program; false then, and the caller
  // refuses the request or skips the sample.
  template <class F>
  bool Guarded(const char* what, long id, F&& f) noexcept {
    try {
      f();
      return true;
    } catch (const std::exception& e) {
      ReportCallbackError(what, id, e.what());
    } catch (...) {
      ReportCallbackError(what, id, "an exception of unknown type");
    }
    return false;
  }
  void ReportCallbackError(const char* what, long id, const char* text) noexcept;
  std::atomic<uint64_t> callback_errors_{0};

  static std::string LongString(const OpRequest& r) { return r.long_string_arg().c_str(); }
  void FileReply(FileKind kind, const OpRequest& req, OpReply& rep);
  void Upload(FileKind kind, const OpRequest& req, OpReply& rep);
  void List(FileKind kind, OpReply& rep);
  // The device that string_args[0] names, in a request of `count` strings;
  // otherwise null, and `rep` refuses. Call with mu_ held.
  const Device* DeviceArg(const OpRequest& req, std::size_t count, OpReply& rep) const;
};

// Used by the Arm members, which reach the state through impl_.
#define ORV_SIM_LOCKED std::lock_guard<std::mutex> lock(impl_->mu_)

// Taken by the pause calls: the publishing thread holds publish_mu_ from
// building a sample until it is written.
#define ORV_SIM_PAUSE_LOCKED                                  \
  std::lock_guard<std::mutex> publishing(impl_->publish_mu_); \
  ORV_SIM_LOCKED

}  // namespace orvane::sim
