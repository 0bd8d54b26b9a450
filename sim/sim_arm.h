#pragma once
// Simulated controller of one arm: the controller side of every DDS topic and
// request channel that the robot link uses, for tests and for trying programs
// without robots. It is a test tool, not part of the library users link.
//
// In-process use (tests):
//
//   orvane::sim::Arm arm(orvane::test::NextTestSerial());   // serves at once
//   ... build a robot link for arm.serial() ...
//   ASSERT_TRUE(arm.WaitMatched(orvane::sim::kFullClient));  // or kLiteClient
//   arm.SetControlMode(5);
//   EXPECT_EQ(arm.OperationRequests(7).size(), 1u);
//
// The arm serves until it is destroyed. Every public member is thread-safe.
//
// Topics (S = serial with every '-' replaced by '_'), all on domain 10:
//   rt/orvane_zkt/rt_states/S            RealtimeStates      written, best effort
//   rt/orvane_wpx/basic_stream_data/S    AllBasicStreamData  written, best effort
//   rt/orvane_zkt/heartbeat/S            Bool                read, best effort
//   rt/orvane_zkt/motion_commands/S      MotionCommands      read, best effort
//   rt/orvane_zkt/RPC/S_request|_reply   zkt RPCRequest / RPCReply           reliable
//   rt/orvane_wpx/non_stream_rpc/S_request|_reply  wpx RPCRequest / RPCReply reliable
//   rt/orvane_wpx/robot_log/S            EventLog            written, reliable
// All endpoints are volatile with data sharing off.
//
// Requests are answered in arrival order, one reply each, on one serving
// thread per channel; while no client reply reader has matched, a reply waits
// (up to ArmOptions::match_wait) for one, so the first answer is not lost.
//
// Executable <build>/sim/orvane_sim_server (run it inside scripts/isolated.sh):
//
//   orvane_sim_server [--joints N] [--states-rate HZ] [--stream-rate HZ]
//                     [--whitelist IPV4]... [--not-enabled] [--control]
//                     [--held-object K,L0[,X1,Y1,Z1,X2,Y2,Z2]] SERIAL [SERIAL...]
//
//   Serves one arm per serial number with the default handlers; a serial given
//   twice is refused. Rates of 0 switch that stream off. --whitelist may be
//   repeated and takes IPv4 addresses of this machine only (another would
//   leave no interface to serve on); without it the whitelist is
//   {"127.0.0.1"}; "--whitelist ''" gives an empty whitelist (no restriction).
//   --not-enabled starts the arms not enabled (safety board 72) until
//   procedure 1 enables them. --help lists the options with their defaults.
//   Once an arm's endpoints exist it prints, and flushes, the
//   ready line
//       orvane_sim_server: ready SERIAL
//   one per arm in the order given. Where the arms cannot run at real-time
//   priority (Arm::real_time), it prints once, before the first ready line,
//       orvane_sim_server: real-time priority not available (it needs root
//       or an rtprio limit): the arms step at ordinary priority, and on a
//       busy machine their samples can come late
//   (one line) and serves on. SIGINT or SIGTERM stops every arm and the
//   program exits with status 0 (status 2 for a bad command line).
//   --control: commands on standard input drive the arms (sim/server_control.h).
//   --held-object: a HeldObject (below) between the first two arms, with
//   stiffness K, rest length L0 and the arms' bases at (X1,Y1,Z1), (X2,Y2,Z2);
//   it is let go once a gripper that holds it opens.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamData.h"
#include "msgs/orvane_wpx_msgs/msg/EventLog.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReply.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequest.h"
#include "msgs/zkt_msgs/msg/MotionCommands.h"
#include "msgs/zkt_msgs/msg/RPCReply.h"
#include "msgs/zkt_msgs/msg/RPCRequest.h"  // brings ToolParams
#include "msgs/zkt_msgs/msg/RealtimeStates.h"
#include "sim/program_text.h"  // Primitive

namespace orvane::sim {

struct ArmOptions {
  std::size_t joint_count = 7;    // DoF_m of the robot information
  std::size_t external_axes = 0;  // DoF_e; the joint lists hold joint_count + external_axes values
  // Joint limits of the robot information (procedure 6), one value per joint
  // of the joint lists; empty: 2.8, -2.8, 2.0 rad/s and 100 Nm for every joint.
  // The joints keep them: they move within [q_min, q_max] at up to dq_max, and
  // the URDF the arm serves gives its joints the same limits.
  std::vector<float> q_max, q_min, dq_max, tau_max;
  double states_rate_hz = 1000.0;  // real-time states; 0: not published
  double stream_rate_hz = 1000.0;  // basic stream data; 0: not published
  std::vector<std::string> whitelist{"127.0.0.1"};
  uint32_t domain_id = 10;
  std::string version = "v1.9";   // answer of procedure 3 and first string of procedure 6
  // The TCP follows Cartesian commands at no more than these (or the
  // command's max_linear_vel and max_angular_vel, if lower), measured
  // between any two steps of the arm.
  double max_tcp_speed = 0.25;     // m/s
  double max_tcp_turn_rate = 1.0;  // rad/s
  std::chrono::milliseconds match_wait{3000};  // longest wait for the reply reader
  // true: the arm starts ready (system state 4, safety board 12); false: not
  // enabled (safety board 72) until procedure 1 enables it.
  bool start_enabled = true;
  // true: the gripper also lists "calibrationTable", a parameter whose value
  // it refuses (the client warns and omits it). Only for the tests of that
  // warning: a program would print a warning its user cannot act on.
  bool gripper_unsupported_param = false;
};

// Endpoint groups for WaitMatched. A request channel counts as matched when the
// client's request writer matched the arm's reader and the arm's reply writer
// matched the client's reader.
enum Endpoint : unsigned {
  kStates = 1u << 0,          // the client's real-time states reader
  kStream = 1u << 1,          // the client's stream data reader
  kRobotLog = 1u << 2,        // the client's robot-log reader
  kHeartbeat = 1u << 3,       // the client's heartbeat writer
  kMotionCommands = 1u << 4,  // the client's motion-command writer
  kOperations = 1u << 5,      // operations request/reply pair
  kData = 1u << 6,            // data request/reply pair
};
// What a lite client makes, and what a full client makes.
constexpr unsigned kLiteClient = kStates | kOperations | kData;
constexpr unsigned kFullClient = kLiteClient | kStream | kRobotLog | kHeartbeat | kMotionCommands;

// The twelve joint lists of a stream sample, for list-length overrides.
enum class JointList {
  kLinkPosition, kMotorPosition, kLinkVelocity, kMotorVelocity, kTorque, kTorqueDot,
  kTorqueExt, kTorqueInteract, kTorqueDes, kTemperature, kLinkContactForce, kLinkContactPos,
};

// File stores: the model files (URDF, collision meshes: procedures 5 and 66),
// trajectory files (60, 61, 62) and project files (63, 64, 65).
enum class FileKind { kModel, kTrajectory, kProject };

// Value of a device parameter, one alternative per reply shape of procedure 44:
// one int, one float, one string, several floats, several strings.
using DeviceParam =
    std::variant<int32_t, float, std::string, std::vector<float>, std::vector<std::string>>;

struct Device {
  bool enabled = false;
  bool connected = true;
  // In the order procedure 43 lists them; a repeated name is sent twice.
  std::vector<std::pair<std::string, DeviceParam>> params;
  // Names of parameters whose value request (44) is refused.
  std::vector<std::string> unsupported_params;
};

// Handlers receive the request and a reply already holding the echoed id and
// success true; they fill the reply or set success false (a handler that
// throws refuses the request). They run on the channel's serving thread and may
// call any member of the Arm.
using OperationHandler =
    std::function<void(const zkt_msgs::msg::RPCRequest&, zkt_msgs::msg::RPCReply&)>;
using DataHandler = std::function<void(const orvane_wpx_msgs::msg::RPCRequest&,
                                       orvane_wpx_msgs::msg::RPCReply&)>;

// Fault injected for one procedure or request id. For each request of that id:
// while fewer than drop_first requests have been dropped, the request gets no
// reply; otherwise, while `times` is not 0, the reply is built by the handler
// and then changed as the fields say (fail, echo_id, edit, in that order),
// sent after `delay`, and sent twice when reply_twice. `times` counts the
// answered requests the fault still applies to (-1: all); at 0 the fault ends.
// With lost_on_wire the reply's first datagram is lost, as under packet loss:
// the client's reader holds back every later reply of the channel until the
// arm's writer repairs the loss (at its next heartbeat, up to 3 s later) and
// then releases them all at once. Only a client in another process sees the
// loss (within one process samples bypass the network), and only for a reply
// that is not sent in fragments (up to about 64 KiB).
// The serving thread is busy during a delay, so later requests of the channel
// queue behind it, as with a slow controller.
template <class Reply>
struct Fault {
  bool fail = false;
  std::optional<uint32_t> echo_id;  // data channel: narrowed to 16 bits
  std::chrono::milliseconds delay{0};
  int drop_first = 0;
  bool reply_twice = false;
  bool lost_on_wire = false;
  std::function<void(Reply&)> edit;  // e.g. wrong counts, wrong file name, wrong CRC
  int times = -1;
};
using OperationFault = Fault<zkt_msgs::msg::RPCReply>;
using DataFault = Fault<orvane_wpx_msgs::msg::RPCReply>;

// CRC-32 (reflected polynomial 0xEDB88320, initial all ones, inverted result).
uint32_t Crc32(const std::vector<uint8_t>& bytes);

class Arm {
 public:
  // Throws std::invalid_argument when another Arm of this process serves the
  // same serial number (both would answer every request).
  explicit Arm(std::string serial, ArmOptions options = {});
  ~Arm();  // Impl is incomplete here
  Arm(const Arm&) = delete;
  Arm& operator=(const Arm&) = delete;

  const std::string& serial() const;
  const std::string& topic_suffix() const;  // serial with '-' replaced by '_'
  const ArmOptions& options() const;
  // True when the thread that steps the joints and publishes the states and
  // stream ("orvsim-step"), and the one that serves operation requests
  // ("orvsim-op"), run at real-time priority, the lowest (SCHED_FIFO), ahead
  // of every thread of ordinary priority: where the process may (as root, or
  // with an rtprio limit). Otherwise they run at ordinary priority, and a busy
  // machine can delay the samples. The planner ("orvsim-plan", below ordinary
  // priority) and the data channel ("orvsim-data") never run at real-time
  // priority, nor do handlers of data requests; handlers of operation
  // requests do, and so does any thread they start.
  bool real_time() const;

  // True once every endpoint group in `endpoints` has matched the client's
  // peer; false when `timeout` passed first.
  bool WaitMatched(unsigned endpoints = kFullClient,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // True when every group in `endpoints` is matched now; a client that has
  // gone away leaves its groups unmatched.
  bool IsMatched(unsigned endpoints) const;

  // ---- real-time states -------------------------------------------------
  // Pausing drops the samples a lag holds back.
  void PauseStates();
  void ResumeStates();
  // Each states sample goes out `lag` after the arm built it (0, the default:
  // at once), as from a stream a few periods behind the request channel: a
  // mode that a request set shows only after the reply.
  void SetStatesLag(std::chrono::milliseconds lag);
  void SetControlMode(uint16_t mode);  // procedure 7 does the same; starts at 1 (IDLE)
  uint16_t control_mode() const;
  void SetProgramRunning(bool running);
  bool program_running() const;
  void SetTimelinessFailures(uint64_t count);  // cumulative count carried by the states
  void AddTimelinessFailures(uint64_t count);
  uint64_t timeliness_failures() const;
  // Sets the gripper states and ends any gripper command in progress.
  void SetGripper(float width, float force, bool is_moving);
  // Applied to every states sample after the fields above are filled. Edit
  // functions run under the arm's lock: they must not call the Arm.
  void EditStates(std::function<void(zkt_msgs::msg::RealtimeStates&)> edit);
  uint64_t states_published() const;

  // ---- basic stream data -------------------------------------------------
  void PauseStream();
  void ResumeStream();
  void SetSystemState(uint16_t state);  // default 4 (stopped, external auto)
  void SetSafetyState(int16_t state);   // default 12 (normal), 72 when not enabled
  void SetSafetyInput(std::size_t index, bool value);   // 0..7
  void SetDigitalInput(std::size_t index, bool value);  // 0..17
  // Length of one joint list in the stream samples; nullopt: the joint count.
  // Extra entries are zero.
  void SetListLength(JointList list, std::optional<std::size_t> length);
  // Applied to every stream sample after the arm filled it.
  void EditStream(std::function<void(orvane_wpx_msgs::msg::AllBasicStreamData&)> edit);
  uint64_t stream_published() const;

  // ---- joints -----------------------------------------------------------
  // The joints are the arm's state; they start at 0. They move toward the
  // last commanded position list of one value per joint at no more than the
  // reported dq_max (or the command's max_vel, if lower). A target beyond a
  // position limit stops at the limit: once a joint arrives there, the arm
  // stops with a fault (system state 15) that procedure 2 clears. A command
  // whose list holds a value that is not finite stops the arm where it
  // stands with that fault.
  std::vector<float> joint_positions() const;
  // Places the joints (anywhere, also beyond their limits); also the target.
  // Ends any Cartesian move. Throws std::invalid_argument for a value that
  // is not finite, as SetJointTargets does.
  void SetJointPositions(const std::vector<float>& positions);
  void SetJointTargets(const std::vector<float>& targets);  // the joints move there

  // ---- tool centre point (sim_cartesian.cpp, sim_path.h, sim_move.h) --------
  // [x, y, z, qw, qx, qy, qz] in the arm's base frame: the flange (the tool
  // "Flange") where the joints put it over the chain of the arm's URDF; the
  // stream reports it as tcp_pose and flange_pose, and its velocity (linear,
  // then angular, in the base frame) as tcp_velocity. In the Cartesian
  // motion modes (9, 10) a command's pose is the goal of a move: the TCP goes
  // there along the straight line wherever the line's poses are within the
  // arm's reach (the joints taking another posture, the TCP standing still,
  // where the line needs it), otherwise through the joints to the solution
  // nearest them, at the speeds above; a pose out of reach leaves it as near
  // as the arm gets, never farther than it was. Each new command starts a
  // move from where the joints stand: along the line the steps plan the way
  // themselves where the planner, on a thread of its own, has not come as
  // far, so the arm heads for the newest goal at once. Where the line needs
  // another posture or the way through the joints, the joints wait for the
  // planner, and a command that comes meanwhile waits until they are
  // through, or until the line to it goes on from where they have come (the
  // newest is then the next move). A command repeated goes on with its move;
  // a mode switch ends the move.
  std::array<double, 7> tcp_pose() const;
  // While held, no new move's planning starts, as on a machine too busy to
  // plan: the joints go on along the line as far as the steps follow it
  // themselves, and wait where it needs the planner; the arm goes on
  // publishing and answering.
  void HoldPlanning(bool held);
  // Each move's planning starts `delay` after the move does, as on a loaded
  // machine; a move that has ended by then is not planned. 0: at once.
  void DelayPlanning(std::chrono::milliseconds delay);
  // Places the joints at a solution for `pose`, or as near as the arm
  // reaches; also ends any move. Throws std::invalid_argument for a value
  // that is not finite.
  void SetTcpPose(const std::array<double, 7>& pose);
  // Called for every stream sample with this arm's TCP pose; returns the
  // external wrench in the base frame, which the sample carries in the TCP
  // frame as the controller does. Runs under this arm's lock: it must not call
  // this arm (another arm is fine). An empty function: no wrench.
  using WrenchSource = std::function<std::array<double, 6>(const std::array<double, 7>& tcp_pose)>;
  void SetWrenchSource(WrenchSource source);

  // ---- modes, enabling, faults, recovery (procedures 1, 2, 7, 9) -----------
  // Procedure 1 enables (safety board 72 -> 12) unless safety input 7 (e-stop)
  // is set. Procedure 7 takes modes 0..11, and 12 (automatic recovery) only in
  // safety board state 9; switching to IDLE (1) brings the joints to rest
  // within the idle stop time, decelerating evenly (0: at once, the default;
  // nullopt: never, they go on toward their target). Procedure 2 turns a fault
  // system state (13..15) into 4 after the fault clear time (0: at once, the
  // default; nullopt: the fault stays). Procedure 9 takes one 0/1 flag.
  void SetIdleStopTime(std::optional<std::chrono::milliseconds> time);
  void SetFaultClearTime(std::optional<std::chrono::milliseconds> time);

  // ---- robot log --------------------------------------------------------
  // False when the writer refused the sample. Wait for kRobotLog first: an
  // event written before the client's reader matched is lost.
  bool PublishEvent(const orvane_wpx_msgs::msg::EventLog& event);
  bool PublishEvent(uint16_t level, int32_t id, const std::string& description,
                    const std::string& consequences = "", const std::string& probable_causes = "",
                    const std::string& recommended_actions = "");

  // ---- received samples ---------------------------------------------------
  uint64_t heartbeat_count() const;
  std::vector<zkt_msgs::msg::MotionCommands> motion_commands() const;  // in arrival order
  // Takes no lock, so an edit function may call it: in one, the commands
  // received before the step that the sample shows.
  uint64_t motion_command_count() const;
  bool WaitForHeartbeats(uint64_t count, std::chrono::milliseconds timeout) const;
  bool WaitForMotionCommands(uint64_t count, std::chrono::milliseconds timeout) const;

  // ---- request journal ----------------------------------------------------
  // Every request received, in arrival order, dropped ones included.
  std::vector<zkt_msgs::msg::RPCRequest> OperationRequests() const;
  std::vector<zkt_msgs::msg::RPCRequest> OperationRequests(uint16_t procedure_id) const;
  std::vector<orvane_wpx_msgs::msg::RPCRequest> DataRequests() const;
  std::vector<orvane_wpx_msgs::msg::RPCRequest> DataRequests(uint16_t request_id) const;
  // Number of replies sent on each channel (a reply sent twice counts twice).
  uint64_t operation_replies_sent() const;
  uint64_t data_replies_sent() const;
  // Handlers, fault edits and states or stream edits that threw: each is
  // refused (the request) or skipped (the sample), logged at error and counted
  // here, so a broken test function fails its test instead of the program.
  uint64_t callback_errors() const;
  bool WaitForOperationRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForDataRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  void ClearJournal();

  // ---- handlers and faults -------------------------------------------------
  // An empty handler restores the default. Ids without any handler get a
  // reply with success false.
  void SetOperationHandler(uint16_t procedure_id, OperationHandler handler);
  void SetDataHandler(uint16_t request_id, DataHandler handler);
  void InjectOperationFault(uint16_t procedure_id, OperationFault fault);
  void InjectDataFault(uint16_t request_id, DataFault fault);
  void ClearFaults();

  // ---- controller contents served by the default handlers -----------------
  // Files: the model store starts with serial + ".urdf" (a generated URDF of
  // a 7-joint arm with limits and inertials, links "link0".."link<n>" naming
  // collision meshes "package://meshes/collision/link<i>.stl", and a massless
  // "flange") and the meshes under "meshes/collision/link<i>.stl"; the
  // trajectory store starts with "demo.traj", the project store with
  // "demo.prj" and the project "demo" ("demo.proj", "demo.plan"). Procedure 63
  // lists a project by the stem of each stored name ending in ".proj". Stored
  // names are used as given, so a test can list names that are not plain file
  // names ("../x", "a/b", "/abs"). Uploads (61, 64) are stored when the CRC in
  // int_args[0] matches the bytes, else refused.
  void PutFile(FileKind kind, const std::string& name, std::vector<uint8_t> contents);
  void RemoveFile(FileKind kind, const std::string& name);
  std::optional<std::vector<uint8_t>> GetFile(FileKind kind, const std::string& name) const;
  std::vector<std::string> FileNames(FileKind kind) const;  // sorted by name

  // Tools: "Flange" (zero mass, identity TCP) is active; procedure 35 looks up
  // named tools, 34 answers the active one, 37 the calibration result.
  void PutTool(const std::string& name, const zkt_msgs::msg::ToolParams& params);
  void SetActiveTool(const std::string& name);
  void SetCalibrationResult(const zkt_msgs::msg::ToolParams& params);

  // Devices: "Gripper" (params of every shape) and "Sensor" exist by default.
  // A device with the float params minWidth, maxWidth, minVel, maxVel,
  // minForce and maxForce ("Gripper": 0-0.1 m, 0.01-0.2 m/s, 5-100 N) is a
  // gripper: it refuses commands (42) while disabled; "isInit" opens it fully,
  // "targetWidth" with "targetVel" moves it, "targetForce" alone closes it and
  // then holds that force. The fingers move at the speed, clamped into the
  // ranges, and the real-time states report width, force and moving flag.
  void PutDevice(const std::string& name, Device device);
  // Called, under this arm's lock, when its gripper lets go of what it held:
  // a grasp closed and held its force, then a command ("isInit", or a move
  // to a wider width) parts the fingers. It must not call this arm. An empty
  // function: none.
  void SetGripperReleaseListener(std::function<void()> listener);
  std::optional<Device> GetDevice(const std::string& name) const;

  // Work coordinates (53): "WorldOrigin" = identity pose by default.
  void PutWorkCoord(const std::string& name, const std::array<float, 7>& pose);

  // Plans (23 list, 22 runs one by name and sets program running; 26 and a
  // mode switch clear it). Default {"PLAN-Demo", "PLAN-Pick"}.
  void SetPlans(std::vector<std::string> names);
  // Time from an accepted plan or primitive start (22, 21) until program
  // running is reported; 0 (the default): at once; nullopt: never, as for a
  // controller that accepts a start and never runs it. A mode switch or a
  // stop (26) in between cancels the start.
  void SetProgramStartDelay(std::optional<std::chrono::milliseconds> delay);
  // Global variables (11 lists "name = value", 12 assigns "a = 1, b = 2 3";
  // unknown names refuse the assignment). Default {"counter": "0", "speed": "0.5"}.
  // Texts are split and values stored as sim/program_text.h describes: a
  // Coord with all 21 fields, a list of JPos or Coord without its " : ".
  void SetGlobalVariable(const std::string& name, const std::string& value_text);
  std::map<std::string, std::string> global_variables() const;
  // The primitive of the last start (21) the arm accepted, its parameters
  // split and stored as the global variables are; nothing before one.
  std::optional<Primitive> last_primitive() const;
  // Data requests: 2 primitive states, 3 plan info (8 strings), 8 manipulability.
  void SetPrimitiveStates(std::vector<std::string> entries);
  void SetPlanInfo(std::vector<std::string> items);
  void SetManipulability(std::vector<float> values);
  // Last values set by procedures 8 (digital outputs, 18 entries of -1/0/1
  // applied) and 20 (velocity scale).
  std::array<bool, 18> digital_outputs() const;
  int32_t velocity_scale() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// An object held between the tool points of two arms, as a spring of
// stiffness k (N/m) and rest length L0 (m): the first arm feels
// k (d - L0) along the line from its tool point to the second's (a pull when
// stretched), d being the distance between the tool points in the shared world
// frame, where each arm's base sits at its translation. Coincident tool points
// give no force. It is held from the start, and let go for good once either
// arm's gripper lets go of it after a grasp (SetGripperReleaseListener): from
// then on it pulls no more. Replaces the first arm's wrench source and both
// arms' release listeners while it lives; both arms must outlive it.
class HeldObject {
 public:
  HeldObject(Arm& first, Arm& second, const std::array<double, 3>& first_base,
             const std::array<double, 3>& second_base, double stiffness, double rest_length);
  ~HeldObject();
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;
  void SetStiffness(double stiffness);
  void SetRestLength(double rest_length);
  bool held() const;  // false once a gripper let it go

 private:
  struct Spring;
  Arm& first_;
  Arm& second_;
  std::shared_ptr<Spring> spring_;
};

}  // namespace orvane::sim
